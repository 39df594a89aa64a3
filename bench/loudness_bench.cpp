#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "korvane_core/loudness/integrated.hpp"
#include "korvane_core/loudness/true_peak.hpp"
#include "korvane_base/splitmix.hpp"

namespace {

constexpr double RATE = 48000.0;
constexpr double SECONDS = 300.0;

// Five minutes of something like played music: a plucked note every half second with a
// decaying envelope, over a little noise, slightly different in the two channels. The true
// peak's shortcut depends on how often samples come near the running peak, so a flat test tone
// would flatter it.
struct Take {
    std::vector<float> left, right;
};

const Take& take() {
    static const Take t = [] {
        const auto frames = static_cast<std::size_t>(SECONDS * RATE);
        Take out{std::vector<float>(frames), std::vector<float>(frames)};
        korvane_base::SplitMix64 noise(7);
        const auto note = static_cast<std::size_t>(0.5 * RATE);
        for (std::size_t i = 0; i < frames; ++i) {
            const std::size_t n = i / note;
            const double t = static_cast<double>(i % note) / RATE;
            const double f = 110.0 * std::pow(2.0, static_cast<double>(n % 24) / 12.0);
            const double level = 0.3 + 0.6 * static_cast<double>((n * 7) % 10) / 10.0;
            const double s = level * std::exp(-4.0 * t) * std::sin(2.0 * std::numbers::pi * f * t);
            out.left[i] = static_cast<float>(s + 0.01 * noise.gaussian());
            out.right[i] = static_cast<float>(0.9 * s + 0.01 * noise.gaussian());
        }
        return out;
    }();
    return t;
}

// Reported as "x_realtime": seconds of audio measured per second of work.
void report(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(SECONDS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Integrated(benchmark::State& state) {
    const Take& t = take();
    for (auto _ : state) benchmark::DoNotOptimize(korvane_core::loudness::integrated(t.left, t.right, RATE));
    report(state);
}
BENCHMARK(BM_Integrated)->Unit(benchmark::kMillisecond);

void BM_TruePeak(benchmark::State& state) {
    const Take& t = take();
    for (auto _ : state) benchmark::DoNotOptimize(korvane_core::loudness::true_peak_db(t.left, t.right));
    report(state);
}
BENCHMARK(BM_TruePeak)->Unit(benchmark::kMillisecond);

}  // namespace
