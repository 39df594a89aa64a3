// Construction costs of a piano engine's note model and body: building the model (age records,
// unison, soundboard and its curve, 88 level factors), summing a soundboard's modes cold and from
// the disk cache, and the body-response stage at Final quality.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "piano_engine/dsp/ir_cache.hpp"
#include "piano_engine/dsp/modal.hpp"
#include "piano_engine/model/build.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/regulate/body_response.hpp"
#include "piano_engine/stream/body.hpp"

using namespace piano_engine;

namespace {

constexpr double RATE = 48000;

std::unique_ptr<model::Model> model_of(const params::Params& p) {
    return model::build_model(p, RATE, 7, std::nullopt, strands::Strands::build(3, 0, 0, 3, 1, 1, 1, 1, 1),
                              voice::Voice::character(3, 0, 0, 1));
}

void BM_BuildModel(benchmark::State& state) {
    const params::Params p = params::Params{}.resolved().resolved();
    // The temporary model is destroyed at the end of the statement, so an iteration pays for
    // freeing it as well as for building it; resolving the knobs stays outside.
    for (auto _ : state) benchmark::DoNotOptimize(model_of(p));
}
BENCHMARK(BM_BuildModel)->Unit(benchmark::kMillisecond);

const std::vector<model::Partial>& board_modes() {
    // Made on the first call and kept until the program ends, so the returned reference stays
    // valid and both modal benchmarks sum the same modes.
    static const std::vector<model::Partial> modes = dsp::body_modes(320, 1, 1, 1, 11);
    return modes;
}

void BM_ModalIrCold(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(1.2 * RATE);
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(dsp::modal_ir(board_modes(), n, RATE, threads));
}
// Wall time is reported because the summing may run on four threads, and the calling thread's CPU
// time would leave out the work of the others.
BENCHMARK(BM_ModalIrCold)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModalIrFromFileCache(benchmark::State& state) {
    // The process id gives each run a directory of its own, so two runs at once neither share nor
    // delete each other's cache.
    const auto root = std::filesystem::temp_directory_path() / ("piano_model_bench_" + std::to_string(::getpid()));
    ::setenv("XDG_CACHE_HOME", root.c_str(), 1);
    ::unsetenv("BELMIRE_NO_CACHE");
    const auto n = static_cast<std::size_t>(1.2 * RATE);
    benchmark::DoNotOptimize(dsp::modal_ir_cached(board_modes(), n, RATE));  // fills the file
    for (auto _ : state) benchmark::DoNotOptimize(dsp::modal_ir_cached(board_modes(), n, RATE));
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_ModalIrFromFileCache)->Unit(benchmark::kMillisecond);

void BM_BodyResponseStage(benchmark::State& state) {
    ::setenv("BELMIRE_NO_CACHE", "", 1);
    const params::Params p = params::Params{}.resolved();
    const auto m = model_of(p);
    // Made before the loop, so the cost of the responses stays out and with_send alone is timed,
    // on the same pair each time.
    const auto body = stream::body::responses(p.values, RATE, 7, render::QualityLevel::Final, *m);
    const auto hp = regulate::HighPass::at(RATE);
    // The bypass is the complement of body_low: a knob at 0.25 gives 0.75.
    const float bypass = static_cast<float>(1.0 - p.get("body_low"));
    for (auto _ : state) benchmark::DoNotOptimize(regulate::BodyResponse::with_send(body[0], body[1], hp, bypass, RATE));
    ::unsetenv("BELMIRE_NO_CACHE");
}
BENCHMARK(BM_BodyResponseStage)->Unit(benchmark::kMillisecond);

}  // namespace
