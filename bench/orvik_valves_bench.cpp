// Cost of one valve evaluation, tabulated and analytic (ORVIK_NOTUBETAB), as the device sweep
// pays it several times per oversampled sample for every valve.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>

#include "orvik/fastmath.hpp"
#include "orvik/tube/valves.hpp"

namespace {

using namespace orvik::tube;

// Operating points spread over the valves' working ranges, so branches and table rows vary.
constexpr std::size_t kPoints = 64;

template <class Valve>
Valve named(bool tables, Valve (*make)(const char*), const char* name) {
    if (!tables) ::setenv("ORVIK_NOTUBETAB", "1", 1);
    Valve v = make(name);
    ::unsetenv("ORVIK_NOTUBETAB");
    return v;
}

Triode make_triode(const char* name) { return *triode_named(name); }
Pentode make_pentode(const char* name) { return *pentode_named(name); }

void BM_Triode(benchmark::State& state) {
    const Triode v = named<Triode>(state.range(0) != 0, make_triode, "12AX7");
    std::array<double, kPoints> vg{}, vp{};
    for (std::size_t i = 0; i < kPoints; ++i) {
        vg[i] = -4.0 + 5.0 * static_cast<double>(i) / kPoints;
        vp[i] = 60.0 + 5.3 * static_cast<double>(i);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(v.eval(vg[i], vp[i]));
        i = (i + 1) % kPoints;
    }
    state.SetLabel(state.range(0) != 0 ? "tables" : "analytic");
}
BENCHMARK(BM_Triode)->Arg(1)->Arg(0);

void BM_Pentode(benchmark::State& state) {
    const Pentode v = named<Pentode>(state.range(0) != 0, make_pentode, "EL34");
    std::array<double, kPoints> vg{}, vp{};
    for (std::size_t i = 0; i < kPoints; ++i) {
        vg[i] = -40.0 + 38.0 * static_cast<double>(i) / kPoints;
        vp[i] = 20.0 + 9.1 * static_cast<double>(i);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(v.eval(vg[i], 380.0, vp[i]));
        i = (i + 1) % kPoints;
    }
    state.SetLabel(state.range(0) != 0 ? "tables" : "analytic");
}
BENCHMARK(BM_Pentode)->Arg(1)->Arg(0);

void BM_Rectifier(benchmark::State& state) {
    const Rectifier d{0.002};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d.eval(-2.0 + 0.9 * static_cast<double>(i)));
        i = (i + 1) % kPoints;
    }
}
BENCHMARK(BM_Rectifier);

void BM_FastLnExp(benchmark::State& state) {
    // x -> 1/x keeps the chain between 0.81 and 1.24 however long it runs; a growing exponent
    // would end at infinity and time the special cases instead.
    double x = 1.2345;
    for (auto _ : state) {
        x = orvik::fastmath::exp(-orvik::fastmath::ln(x));
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_FastLnExp);

}  // namespace
