/*
 * Times `Limiter::run` on stereo noise for two limiters, one from `with_ceiling` and one from
 * `live`. Both benchmarks share one body and a fixed seed, so they get identical input. The noise
 * is made before timing; the copy into the work buffers is timed with the call.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "korvane_core/loudness/limiter.hpp"
#include "korvane_base/splitmix.hpp"

namespace {

// Blocks of 1024 frames of noise swelling in and out of limiting, as the live player runs it.
void run_limiter(benchmark::State& state, bool slow) {
    constexpr double rate = 48000.0;
    using korvane_core::loudness::Limiter;
    auto lim = slow ? Limiter::live(rate) : Limiter::with_ceiling(rate, Limiter::LIVE_CEILING);
    constexpr std::size_t frames = 1024 * 64;
    korvane_base::SplitMix64 rng(5);
    std::vector<float> source_left(frames), source_right(frames);
    for (std::size_t j = 0; j < frames; ++j) {
        // Runs between 0.3 and 1.8, one swell taking about 31416 frames, so the source holds
        // roughly two.
        const double swell = 0.3 + 1.5 * std::fabs(std::sin(static_cast<double>(j) * 0.0001));
        source_left[j] = static_cast<float>(swell * rng.gaussian());
        source_right[j] = static_cast<float>(swell * rng.gaussian());
    }
    std::vector<float> left(1024), right(1024), gains(1024);
    std::size_t at = 0;
    for (auto _ : state) {
        std::copy_n(source_left.begin() + static_cast<std::ptrdiff_t>(at), 1024, left.begin());
        std::copy_n(source_right.begin() + static_cast<std::ptrdiff_t>(at), 1024, right.begin());
        benchmark::DoNotOptimize(lim.run(left, right, 0.9f, 1.0f, gains));
        benchmark::ClobberMemory();
        // The source is 64 whole blocks, so the copy from the last start, 64512, ends exactly at
        // its end.
        at = (at + 1024) % frames;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1024);
    // Inverting the rate gives seconds per frame: 1024 frames in 10.24 µs come out as 1e-8, or 10
    // ns.
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1024,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LimiterPlain(benchmark::State& state) { run_limiter(state, false); }
void BM_LimiterSlow(benchmark::State& state) { run_limiter(state, true); }
BENCHMARK(BM_LimiterPlain);
BENCHMARK(BM_LimiterSlow);

}  // namespace
