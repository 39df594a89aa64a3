// One frame of the main window over a silent application in the view with every panel: the
// layout, the drawing lists and the toolkit's render, without a painter. The window draws up
// to thirty of these a second beside the application's own work, so one must stay well under
// 4 ms of processor time.
#include <benchmark/benchmark.h>

#include "korvane/live/gui/gui.hpp"
#include "silent_app.hpp"

namespace {

void GuiFrameAllPanels(benchmark::State& state) {
    korvane_bench::BenchHome home("korvane-gui-frame");
    auto app = korvane_bench::silent_app(home.path);
    if (!app) {
        state.SkipWithError(app.error().c_str());
        return;
    }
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
BENCHMARK(GuiFrameAllPanels)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
