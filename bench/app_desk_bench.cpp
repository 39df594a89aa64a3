// The desktop application's diagnostics sample and its preset list. `diag_tick` turns one
// measured block into the diagnostics line and a statistics-log row, about once a second on the
// window's thread; the preset list reads and parses every user preset when it opens, here 200.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "korvane/live/app.hpp"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<korvane::live::App> silent_app(const fs::path& home) {
    korvane::live::LiveArgs args;
    args.silent = true;
    args.settings = home / "settings.json";
    args.home = home;
    auto services = korvane::live::Services::system();
    services.known_folder = [](bool) { return std::optional<fs::path>{}; };
    auto app = korvane::live::App::create(args, std::move(services));
    return app ? std::move(*app) : nullptr;
}

void DiagTickOneMeasuredBlock(benchmark::State& state) {
    const auto home = fs::temp_directory_path() / ("korvane-diag-bench-" + std::to_string(::getpid()));
    auto app = silent_app(home);
    if (!app) {
        state.SkipWithError("the App could not be made");
        return;
    }
    app->stats_log = home / "stats.tsv";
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
    app.reset();
    fs::remove_all(home);
}
BENCHMARK(DiagTickOneMeasuredBlock)->Unit(benchmark::kMicrosecond);

void PresetListOf200Files(benchmark::State& state) {
    const auto home = fs::temp_directory_path() / ("korvane-presets-bench-" + std::to_string(::getpid()));
    fs::create_directories(home / "presets");
    for (int i = 0; i < 200; ++i)
        std::ofstream(home / "presets" / ("Preset " + std::to_string(i) + ".json"))
            << R"({"layers": [{"preset": "default", "knobs": {"eq_1k": 1.5}}, {"preset": "default"}]})";
    auto app = silent_app(home);
    if (!app) {
        state.SkipWithError("the App could not be made");
        return;
    }
    for (auto _ : state) {
        app->open_dialog(static_cast<std::uint8_t>(korvane::live::Action::Tag::OpenPreset), 0);
        benchmark::DoNotOptimize(app->dialog);
    }
    app.reset();
    fs::remove_all(home);
}
BENCHMARK(PresetListOf200Files)->Unit(benchmark::kMillisecond);

}  // namespace
