#include <benchmark/benchmark.h>

#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/body/response.hpp"
#include "korvane_core/pluck/setup.hpp"
#include "korvane_core/stream/strings/voice.hpp"
#include "support/default_sound.hpp"

namespace {

using korvane_core::pluck::Partial;
using korvane_core::pluck::Pluck;
using korvane_core::pluck::PluckOptions;
using PluckSetup = korvane_core::pluck::Setup;
using korvane_core::stream::strings::Voice;

constexpr double kRate = 48000;
constexpr std::size_t kBlock = 1024;

using korvane_test::default_sound;

// A held voice of range(0) oscillators that never decay, so none is culled, rendered in blocks.
// Still: no gesture, so the control steps find every sine, cosine and exponential cached and the
// oscillator bank is all the work. Moving: a vibrato and the random walks of a varied pluck (as
// the default sound plays), so every control step recomputes each oscillator's rotation.
void RenderWhole(benchmark::State& state, bool portable, bool moving) {
    if (!portable && !korvane_base::simd::has_avx2()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    const auto oscillators = static_cast<std::size_t>(state.range(0));
    korvane_base::SplitMix64 rng(7);
    Pluck pluck;
    for (std::size_t k = 0; k < oscillators / 2; ++k) pluck.partials.push_back({110.0 * static_cast<double>(k + 1), 0.5 + rng.uniform(), 0.0});
    pluck.twin_share = 0.35;
    pluck.twin_ratio = 1.0003;
    pluck.twin_decay = 1.0;
    pluck.life = 1.0;
    Voice voice(45, 0, pluck);
    if (moving) {
        voice.vibrato_depth = 30;
        voice.wander = 0.4;
    }
    std::vector<double> out(kBlock, 0.0);
    korvane_base::simd::force_portable(portable);
    for (auto _ : state) {
        voice.render_whole(out, kRate);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    korvane_base::simd::force_portable(false);
    const auto work = static_cast<double>(voice.oscs.size() * kBlock);
    // Seconds per oscillator and sample (shown with an SI prefix: "n" is nanoseconds).
    state.counters["per_osc_sample"] =
        benchmark::Counter(work, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["oscillators"] = static_cast<double>(voice.oscs.size());
}
BENCHMARK_CAPTURE(RenderWhole, avx2_still, false, false)->Arg(24)->Arg(96)->Arg(192);
BENCHMARK_CAPTURE(RenderWhole, portable_still, true, false)->Arg(24)->Arg(96)->Arg(192);
BENCHMARK_CAPTURE(RenderWhole, avx2_moving, false, true)->Arg(24)->Arg(96)->Arg(192);
BENCHMARK_CAPTURE(RenderWhole, portable_moving, true, true)->Arg(24)->Arg(96)->Arg(192);

// One note start's pluck, refilling a kept list, with the knob defaults and the default sound.
void PluckInto(benchmark::State& state, bool default_sound_knobs) {
    const PluckSetup setup(default_sound_knobs ? default_sound() : korvane_test::knobs());
    Pluck pluck;
    pluck.partials.reserve(PluckSetup::kMaxEntries);
    std::uint8_t key = 40;
    for (auto _ : state) {
        setup.pluck_into(key, 100, 1, kRate, PluckOptions{}, pluck);
        benchmark::DoNotOptimize(pluck.partials.data());
        key = key == 76 ? 40 : static_cast<std::uint8_t>(key + 1);
    }
    state.counters["entries"] = static_cast<double>(pluck.partials.size());
}
BENCHMARK_CAPTURE(PluckInto, knob_defaults, false);
BENCHMARK_CAPTURE(PluckInto, default_sound, true);

void ResponseAt(benchmark::State& state) {
    const auto values = korvane_test::knobs({{"body_ring", static_cast<double>(state.range(0)) / 1000.0}});
    for (auto _ : state) benchmark::DoNotOptimize(korvane_core::body::response_at(values, kRate, 1, false));
}
BENCHMARK(ResponseAt)->Arg(134)->Arg(1500)->Unit(benchmark::kMillisecond);

}  // namespace
