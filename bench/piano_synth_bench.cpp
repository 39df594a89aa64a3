#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "korvane_base/simd.hpp"
#include "piano_engine/stream/synth/osc.hpp"

namespace {

using namespace piano_engine::stream::synth;

constexpr std::size_t N = 1024;

// 64 partials of a note, as a voice renders them each block.
struct Partials {
    std::vector<Cx> states, rotations;
    std::vector<Powers> powers;
    Partials() {
        for (std::size_t i = 0; i < 64; ++i) {
            const double w = 2 * std::numbers::pi * 110.0 * static_cast<double>(i + 1) / 48000;
            const Cx z{std::exp(-3.0 / 48000) * std::cos(w), std::exp(-3.0 / 48000) * std::sin(w)};
            states.push_back({0.01, 0.02});
            rotations.push_back(z);
            powers.push_back({eighth_power(z), nth_power(z, N)});
        }
    }
};

// Arg 0: the fastest path; 1: forced portable. Items are oscillator-samples.
void set_path(benchmark::State& state) {
    korvane_base::simd::force_portable(state.range(0) == 1);
    state.SetLabel(korvane_base::simd::has_avx2() ? "avx2" : "portable");
}

void BM_AddOsc(benchmark::State& state) {
    set_path(state);
    Partials p;
    std::vector<float> ch(N);
    for (auto _ : state) {
        for (std::size_t i = 0; i < p.states.size(); ++i) add_osc(p.states[i], p.rotations[i], p.powers[i], ch, N);
        benchmark::DoNotOptimize(ch.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.states.size() * N));
    korvane_base::simd::force_portable(false);
}
BENCHMARK(BM_AddOsc)->Arg(0)->Arg(1);

void BM_AddOscStereo(benchmark::State& state) {
    set_path(state);
    Partials p;
    std::vector<float> l(N), r(N);
    for (auto _ : state) {
        for (std::size_t i = 0; i < p.states.size(); ++i)
            add_osc_stereo(p.states[i], p.rotations[i], p.powers[i], {1.1f, 0.8f, 0.3f}, l, r);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.states.size() * N));
    korvane_base::simd::force_portable(false);
}
BENCHMARK(BM_AddOscStereo)->Arg(0)->Arg(1);

void BM_AddOscPair(benchmark::State& state) {
    set_path(state);
    Partials p;
    std::vector<float> l(N), r(N);
    for (auto _ : state) {
        for (std::size_t i = 0; i + 1 < p.states.size(); i += 2)
            add_osc_pair({p.states[i], p.rotations[i], p.powers[i], {1.1f, 0.8f, 0.3f}, {}},
                         {p.states[i + 1], p.rotations[i + 1], p.powers[i + 1], {0.9f, 1.2f, -0.2f}, {}}, true, l, r, N);
        benchmark::DoNotOptimize(l.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.states.size() * N));
    korvane_base::simd::force_portable(false);
}
BENCHMARK(BM_AddOscPair)->Arg(0)->Arg(1);

}  // namespace
