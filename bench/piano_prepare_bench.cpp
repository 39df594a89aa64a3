// What one strike's preparation costs at Final on the default sound, as the render thread or a
// look-ahead worker makes it: every key of the keyboard at velocity 115 (a whole-keyboard
// cluster's worth of preparations per iteration), from the engine's own strike inputs.
#include <benchmark/benchmark.h>

#include "piano_engine/stream/synth/engine.hpp"

namespace {

using namespace piano_engine::stream::synth;

void BM_PrepareEveryKey(benchmark::State& state) {
    auto e = SynthEngine::new_with(piano_engine::params::Params{}, 48000, piano_engine::render::QualityLevel::Final, 7, std::nullopt);
    const StrikeInputs& in = *e.strike_inputs();
    PrepareScratch scratch(in, true);
    PreparedVoice out;
    reserve(out, in);
    std::uint64_t seed = 1;
    for (auto _ : state) {
        for (std::size_t k = 0; k < 88; ++k)
            prepare_voice(in, scratch, out, k, static_cast<std::uint8_t>(k + 21), 115, false, ++seed, std::nullopt, 1, std::nullopt);
        benchmark::DoNotOptimize(out.partials.data());
    }
    state.SetItemsProcessed(state.iterations() * 88);
}
BENCHMARK(BM_PrepareEveryKey)->Unit(benchmark::kMillisecond);

}  // namespace
