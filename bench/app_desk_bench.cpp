// The desktop application's diagnostics sample and its preset list. `diag_tick` turns one
// measured block into the diagnostics line and a statistics-log row, about once a second on the
// window's thread; the preset list reads and parses every user preset when it opens, here 200.
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "silent_app.hpp"

namespace {

namespace fs = std::filesystem;

void DiagTickOneMeasuredBlock(benchmark::State& state) {
    korvane_bench::BenchHome home("korvane-diag-bench");
    auto made = korvane_bench::silent_app(home.path);
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto& app = *made;
    app->stats_log = home.path / "stats.tsv";
    korvane::player::PeriodRecord block;
    block.measured = 1;
    block.load = 250;
    block.audio_seconds = 1.0;
    block.sums.voices_ns = 200'000'000;
    block.sums.body_busy = 1;
    block.worst_frames = 128;
    block.worst_parts.voices_ns = 900'000;
    for (auto _ : state) {
        app->player->stats()->publish_record(block);
        app->diag_tick();
        benchmark::DoNotOptimize(app->lines.back().data());
    }
}
BENCHMARK(DiagTickOneMeasuredBlock)->Unit(benchmark::kMicrosecond);

void PresetListOf200Files(benchmark::State& state) {
    korvane_bench::BenchHome home("korvane-presets-bench");
    fs::create_directories(home.path / "presets");
    for (int i = 0; i < 200; ++i)
        std::ofstream(home.path / "presets" / ("Preset " + std::to_string(i) + ".json"))
            << R"({"layers": [{"preset": "default", "knobs": {"eq_1k": 1.5}}, {"preset": "default"}]})";
    auto made = korvane_bench::silent_app(home.path);
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    auto& app = *made;
    for (auto _ : state) {
        app->open_dialog(static_cast<std::uint8_t>(korvane::live::Action::Tag::OpenPreset), 0);
        benchmark::DoNotOptimize(app->dialog);
    }
}
BENCHMARK(PresetListOf200Files)->Unit(benchmark::kMillisecond);

}  // namespace
