// Strike-time costs of the note model: a whole note description at Final quality on its first
// strike (felt-hammer simulation included) and from the strike cache, a whole strike of the
// hammer, the simulation's mode step on both paths, and the attack residual's rendering alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "korvane_base/simd.hpp"
#include "piano_engine/hammer/strike.hpp"
#include "piano_engine/model/build.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/params/params.hpp"

using namespace piano_engine;

namespace {

constexpr model::NoteLimits FINAL{160, 3, true};

std::unique_ptr<model::Model> piano() {
    const params::Params p = params::Params{}.resolved().resolved();
    return model::build_model(p, 48000, 7, std::nullopt, strands::Strands::build(3, 0, 0, 3, 1, 1, 1, 1, 1),
                              voice::Voice::character(3, 0, 0, 1));
}

void BM_NoteTouchedFirstStrike(benchmark::State& state) {
    const auto note = static_cast<std::uint8_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto m = piano();  // an empty strike cache every time
        state.ResumeTiming();
        benchmark::DoNotOptimize(m->note_touched(note, 80, false, FINAL, 1, std::nullopt, 1));
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_NoteTouchedFirstStrike)->Arg(21)->Arg(60)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_NoteTouchedCached(benchmark::State& state) {
    const auto note = static_cast<std::uint8_t>(state.range(0));
    const auto m = piano();
    (void)m->note_touched(note, 80, false, FINAL, 1, std::nullopt, 1);
    std::uint64_t seed = 0;
    for (auto _ : state) benchmark::DoNotOptimize(m->note_touched(note, 80, false, FINAL, ++seed, std::nullopt, 1));
}
BENCHMARK(BM_NoteTouchedCached)->Arg(21)->Arg(60)->Arg(100)->Unit(benchmark::kMicrosecond);

// The felt-hammer simulation of one strike at velocity 80, from set-up to strike table.
void BM_HammerStrike(benchmark::State& state) {
    const auto note = static_cast<std::uint8_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto m = piano();  // an empty strike cache every time
        model::note::Work w(*m, FINAL);
        w.m = note;
        w.k = note - 21u;
        model::note::set_up(w, 80);
        model::note::level_and_shaping(w);
        state.ResumeTiming();
        model::note::strike_table(w);
        benchmark::DoNotOptimize(w.strike);
        state.PauseTiming();
        m.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_HammerStrike)->Arg(21)->Arg(60)->Arg(100)->Unit(benchmark::kMicrosecond);

// The piano's attack residual of one note: 0.4 s at 48 kHz as a stereo pair.
void BM_ResidualRenderAt(benchmark::State& state) {
    const residual::Residual* table = residual::Residual::grand();
    if (!table) {
        state.SkipWithError("no residual table");
        return;
    }
    const residual::Envelopes envelopes = table->envelopes(84, 80);
    std::array<double, residual::BANDS> gains;
    gains.fill(1.0);
    std::uint64_t seed = 0;
    for (auto _ : state) benchmark::DoNotOptimize(table->render_at(envelopes, gains, 0.1, ++seed, 48000, 1.0, 1.0));
}
BENCHMARK(BM_ResidualRenderAt)->Unit(benchmark::kMicrosecond);

// One step of 160 modes; ns per mode and step is the time over 160.
void BM_ModesStep(benchmark::State& state) {
    const bool portable = state.range(0) != 0;
    if (!portable && !__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2");
        return;
    }
    constexpr std::size_t n = 160;
    std::vector<hammer::strike::ModeStep> modes(n, {0.99999, 0.999, 0.0447, 2000.0, 3.0});
    std::vector<double> shape(n, 0.5), x(n, 1e-4), u(n, 0.0);
    for (auto _ : state) {
        if (portable) hammer::strike::modes_step_portable(modes, shape, 2.0, 0.01, x, u);
        else hammer::strike::modes_step_avx2(modes, shape, 2.0, 0.01, x, u);
        benchmark::DoNotOptimize(x.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
    state.SetLabel(portable ? "portable" : "avx2");
}
BENCHMARK(BM_ModesStep)->Arg(0)->Arg(1);

}  // namespace
