// The main job's cost: the demo song rendered to FLAC in the default sound through the whole
// render command (options, engine, render, packaging, the file), as CPU seconds of all the
// process's threads per second of audio, with the caches warm and, apart, cold; and the largest
// block load the render's load report shows.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "korvane/cli/render.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/read_file.hpp"
#include "support/built_paths.hpp"
#include "support/temp_folder.hpp"

namespace {

const std::filesystem::path DEMO = std::filesystem::path(KORVANE_SOURCE_DIR) / "data" / "demo" / "first-light.mid";

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

korvane::RenderArgs demo_args(const std::filesystem::path& folder, bool load_report) {
    korvane::RenderArgs args;
    args.input = DEMO;
    args.output = folder / "first-light.flac";
    if (load_report) args.load_report = folder / "load.json";
    return args;
}

// Renders once; gives the CPU seconds of all threads.
double render_once(const korvane::RenderArgs& args, benchmark::State& state) {
    const double start = process_cpu_seconds();
    const auto outcome = korvane::run_render(args);
    const double cpu = process_cpu_seconds() - start;
    if (!outcome) state.SkipWithError(outcome.error().message.c_str());
    return cpu;
}

// The length of the take the render writes, from its report.
double audio_seconds(const korvane::RenderArgs& args) {
    korvane::RenderArgs with_report = args;
    with_report.report = args.output->parent_path() / "report.json";
    if (!korvane::run_render(with_report)) return 0.0;
    const auto text = korvane_base::read_file(*with_report.report);
    return text ? nlohmann::json::parse(*text)["stats"]["duration_seconds"].get<double>() : 0.0;
}

// The first render in the process, with a cache folder of its own that starts empty: whatever
// the engines measure and keep on disk is measured afresh. Registered first so that it runs first.
void BM_DemoToFlacCold(benchmark::State& state) {
    korvane::product::set_current(korvane::product::GUITAR);
    korvane_test::TempFolder folder("render-bench-cold");
    const auto cache = folder.path() / "cache";
    std::filesystem::create_directories(cache);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const auto args = demo_args(folder.path(), false);
    double cpu = 0.0;
    for (auto _ : state) cpu += render_once(args, state);
    state.counters["cpu_per_audio_second"] = cpu / audio_seconds(args);
}
BENCHMARK(BM_DemoToFlacCold)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_DemoToFlacWarm(benchmark::State& state) {
    korvane::product::set_current(korvane::product::GUITAR);
    korvane_test::TempFolder folder("render-bench-warm");
    const auto args = demo_args(folder.path(), false);
    const double audio = audio_seconds(args);  // also warms the caches
    double cpu = 0.0;
    for (auto _ : state) cpu += render_once(args, state);
    state.counters["cpu_per_audio_second"] = cpu / static_cast<double>(state.iterations()) / audio;
    state.counters["audio_seconds"] = audio;
}
BENCHMARK(BM_DemoToFlacWarm)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_DemoLargestBlockLoad(benchmark::State& state) {
    korvane::product::set_current(korvane::product::GUITAR);
    korvane_test::TempFolder folder("render-bench-load");
    const auto args = demo_args(folder.path(), true);
    double largest = 0.0;
    for (auto _ : state) {
        render_once(args, state);
        const auto text = korvane_base::read_file(*args.load_report);
        if (!text) continue;
        const auto report = nlohmann::json::parse(*text);
        for (const auto& block : report["blocks"]) {
            if (block["load"].is_number()) largest = std::max(largest, block["load"].get<double>());
        }
    }
    state.counters["largest_block_load"] = largest;
}
BENCHMARK(BM_DemoLargestBlockLoad)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
