// What one strike's preparation costs at Final on the default sound, as the render thread or a
// look-ahead worker makes it: every key of the keyboard at velocity 115 (a whole-keyboard
// cluster's worth of preparations per iteration), from the engine's own strike inputs. Arg 0:
// 1 with every key struck once before (its felt-hammer table kept), 0 on a new sound (a new
// engine seed) each iteration: every key's first strike, its table simulated.
#include <benchmark/benchmark.h>

#include "piano_engine/stream/synth/engine.hpp"

namespace {

using namespace piano_engine::stream::synth;

void BM_PrepareEveryKey(benchmark::State& state) {
    const bool kept = state.range(0) == 1;
    std::uint64_t sound = 7;
    const auto engine = [&sound] {
        return SynthEngine::new_with(piano_engine::params::Params{}, 48000, piano_engine::render::QualityLevel::Final, sound++,
                                     std::nullopt);
    };
    auto e = engine();
    std::uint64_t seed = 1;
    const auto every_key = [&seed](const StrikeInputs& in, PrepareScratch& scratch, PreparedVoice& out) {
        for (std::size_t k = 0; k < 88; ++k)
            prepare_voice(in, scratch, out, k, static_cast<std::uint8_t>(k + 21), 115, false, ++seed, std::nullopt, 1, std::nullopt);
    };
    for (auto _ : state) {
        if (!kept) {
            state.PauseTiming();
            e = engine();
            state.ResumeTiming();
        }
        const StrikeInputs& in = *e.strike_inputs();
        state.PauseTiming();
        PrepareScratch scratch(in, true);
        PreparedVoice out;
        reserve(out, in);
        if (kept) every_key(in, scratch, out);
        state.ResumeTiming();
        every_key(in, scratch, out);
        benchmark::DoNotOptimize(out.partials.data());
    }
    state.SetItemsProcessed(state.iterations() * 88);
}
BENCHMARK(BM_PrepareEveryKey)->Arg(0)->ArgName("kept")->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareEveryKey)->Arg(1)->ArgName("kept")->Unit(benchmark::kMillisecond);

}  // namespace
