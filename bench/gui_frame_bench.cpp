// One frame of the main window over a silent application in the view with every panel: the
// layout, the drawing lists and the toolkit's render, without a painter. The window draws up
// to thirty of these a second beside the application's own work, so one must stay well under
// 4 ms of processor time.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "korvane/live/app.hpp"
#include "korvane/live/gui/gui.hpp"

namespace {

void GuiFrameAllPanels(benchmark::State& state) {
    const auto home = std::filesystem::temp_directory_path() / ("korvane-gui-frame-" + std::to_string(::getpid()));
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
    {
        korvane::live::gui::Gui gui(std::move(*app));
        gui.app().sliders = 3;
        korvane::live::gui::kit::FrameInput input;
        input.width = 1600;
        input.height = 992;
        input.events.emplace_back(korvane::live::gui::kit::PointerMove{800, 500});
        gui.update(input);  // the first frame bakes the atlas
        for (auto _ : state) {
            input.seconds += 1.0 / 30.0;
            benchmark::DoNotOptimize(gui.update(input));
        }
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(GuiFrameAllPanels)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
