// The desktop application's per-frame tick at rest: a silent-mode App with its first engine
// built, nothing pending. The window calls this every frame, so it must cost well under a
// frame's budget (aim: under 0.1 ms).
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "korvane/live/app.hpp"

namespace {

void AppTickAtRest(benchmark::State& state) {
    const auto home = std::filesystem::temp_directory_path() / ("korvane-app-tick-" + std::to_string(::getpid()));
    korvane::live::LiveArgs args;
    args.silent = true;
    args.settings = home / "settings.json";
    args.home = home;
    auto services = korvane::live::Services::system();
    services.known_folder = [](bool) { return std::optional<std::filesystem::path>{}; };
    auto app = korvane::live::App::create(args, std::move(services));
    if (!app) {
        state.SkipWithError(app.error().c_str());
        return;
    }
    for (auto _ : state) {
        (*app)->tick();
        benchmark::ClobberMemory();
    }
    app->reset();
    std::filesystem::remove_all(home);
}
BENCHMARK(AppTickAtRest)->Unit(benchmark::kMicrosecond);

}  // namespace
