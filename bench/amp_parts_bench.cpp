// The amplifier's linear parts: cabinet convolver, oversampler pair, cabinet response synthesis.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "orvik/cab/cabinet.hpp"
#include "orvik/conv/convolver.hpp"
#include "orvik/dsp/oversampler.hpp"
#include "support/noise.hpp"

namespace {

std::vector<double> noise(std::size_t n, std::uint64_t seed) {
    const auto f = korvane_test::noise(n, seed);
    return {f.begin(), f.end()};
}

// Per sample, averaged over whole blocks, so the transforms every 64 samples are included.
void BM_ConvolverRun(benchmark::State& state) {
    orvik::conv::Convolver conv(noise(static_cast<std::size_t>(state.range(0)), 1));
    const auto x = noise(4096, 2);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(conv.run(x[i]));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvolverRun)->Arg(2048)->Arg(4096);

// The cost of each 64-sample stretch, timed one by one: the one that ends a block carries the
// transforms, and its worst case is what the audio thread must absorb.
void BM_ConvolverWorstStretch(benchmark::State& state) {
    orvik::conv::Convolver conv(noise(static_cast<std::size_t>(state.range(0)), 1));
    const auto x = noise(64, 2);
    double worst = 0.0, total = 0.0;
    std::size_t stretches = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (double v : x) benchmark::DoNotOptimize(conv.run(v));
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        worst = std::max(worst, ns);
        total += ns;
        ++stretches;
    }
    state.counters["worst_ns"] = worst;
    state.counters["mean_ns"] = total / static_cast<double>(stretches);
}
BENCHMARK(BM_ConvolverWorstStretch)->Arg(2048)->Arg(4096);

// One up and one down per base-rate sample.
void BM_OversamplerPair(benchmark::State& state) {
    const unsigned factor = static_cast<unsigned>(state.range(0));
    orvik::dsp::Oversampler up(factor), down(factor);
    std::array<double, orvik::dsp::Oversampler::kMaxFactor> hi{};
    const auto x = noise(4096, 3);
    std::size_t i = 0;
    for (auto _ : state) {
        up.up(x[i], hi);
        benchmark::DoNotOptimize(down.down(hi, factor));
        i = (i + 1) & 4095;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OversamplerPair)->Arg(2)->Arg(4)->Arg(8);

// A response computed afresh (the response cache bypassed; the per-rate correction is cached
// after the first build, as it is in a running program).
void BM_ImpulseResponseCold(benchmark::State& state) {
    const bool big = state.range(0) == 1;
    const auto& row = orvik::cab::kSpeakerRows[big ? 8 : 6];
    const auto cab = orvik::cab::Cabinet::from_row(row, 0, 1.0, 0.5, 0, 2.0, 0.3, false);
    const double rate = big ? 96000.0 : 48000.0;
    const std::size_t n = big ? 4096 : 2048;
    for (auto _ : state) benchmark::DoNotOptimize(cab.synthesise(rate, n));
    state.SetLabel(big ? "8x10 at 96 kHz, 4096 taps" : "4x12 at 48 kHz, 2048 taps");
}
BENCHMARK(BM_ImpulseResponseCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
