// The sound-state questions the window asks every frame: whether anything is changed or unsaved
// with four slots on, and the labels and value texts of the largest slider view (aim: both well
// under 0.1 ms); and the preset list dialog's rows over 200 preset files, read afresh each time.
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "korvane/live/knob_text.hpp"
#include "korvane/live/label.hpp"
#include "korvane_core/params/table.hpp"
#include "silent_app.hpp"

namespace {

namespace fs = std::filesystem;

void ChangedAndUnsavedFourSlots(benchmark::State& state) {
    korvane_bench::BenchHome home("korvane-sound-bench");
    auto made = korvane_bench::silent_app(home.path);
    if (!made) return state.SkipWithError(made.error().c_str());
    auto& app = *made;
    app->slot_on = {true, true, true, true};
    for (auto _ : state) {
        benchmark::DoNotOptimize(app->changed());
        benchmark::DoNotOptimize(app->unsaved());
    }
}
BENCHMARK(ChangedAndUnsavedFourSlots)->Unit(benchmark::kMicrosecond);

void LabelsAndTextsOfTheFullView(benchmark::State& state) {
    korvane_bench::BenchHome home("korvane-sound-bench");
    auto made = korvane_bench::silent_app(home.path);
    if (!made) return state.SkipWithError(made.error().c_str());
    auto& app = *made;
    const auto knobs = korvane::live::App::visible(3);
    for (auto _ : state) {
        for (const auto name : knobs) {
            benchmark::DoNotOptimize(korvane::live::label(name));
            benchmark::DoNotOptimize(
                korvane::live::fmt_knob(app->sound.get(name), *korvane_core::params::find_spec(name)));
        }
    }
}
BENCHMARK(LabelsAndTextsOfTheFullView)->Unit(benchmark::kMicrosecond);

// The two halves apart, to see which one a slow frame would owe.
void LabelsOfTheFullView(benchmark::State& state) {
    const auto knobs = korvane::live::App::visible(3);
    for (auto _ : state) {
        for (const auto name : knobs) benchmark::DoNotOptimize(korvane::live::label(name));
    }
}
BENCHMARK(LabelsOfTheFullView)->Unit(benchmark::kMicrosecond);

void TextsOfTheFullView(benchmark::State& state) {
    const auto knobs = korvane::live::App::visible(3);
    std::vector<std::pair<double, const korvane_core::params::ParamSpec*>> rows;
    const korvane_core::params::Params sound;
    for (const auto name : knobs) rows.emplace_back(sound.get(name), korvane_core::params::find_spec(name));
    for (auto _ : state) {
        for (const auto& [value, row] : rows) benchmark::DoNotOptimize(korvane::live::fmt_knob(value, *row));
    }
}
BENCHMARK(TextsOfTheFullView)->Unit(benchmark::kMicrosecond);

void PresetItemsOf200Files(benchmark::State& state) {
    korvane_bench::BenchHome home("korvane-sound-bench");
    fs::create_directories(home.path / "presets");
    for (int i = 0; i < 200; ++i) {
        std::ofstream(home.path / "presets" / fmt::format("Preset {:03}.json", i))
            << (i % 4 == 0 ? R"({"layers": [{}, {}]})" : R"({"base": "default", "params": {"tuning": 440}})");
    }
    for (auto _ : state) benchmark::DoNotOptimize(korvane::live::App::preset_items(home.path));
}
BENCHMARK(PresetItemsOf200Files)->Unit(benchmark::kMicrosecond);

}  // namespace
