// The window's font atlas: every family and size baked at the zoom, as the window does when it
// opens and whenever its zoom settles somewhere new. The rebuild blocks a frame, so it must stay
// well under half a second even at the largest zoom.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "korvane/live/gui/kit/fonts.hpp"

namespace {

void BM_AtlasBuild(benchmark::State& state) {
    const float zoom = static_cast<float>(state.range(0));
    korvane::live::gui::kit::Fonts fonts;
    for (auto _ : state) {
        fonts.build(zoom);
        const ImFontAtlas& atlas = fonts.atlas();
        benchmark::DoNotOptimize(atlas.TexHeight);
        state.counters["height"] = static_cast<double>(atlas.TexHeight);
        state.counters["width"] = static_cast<double>(atlas.TexWidth);
    }
}
BENCHMARK(BM_AtlasBuild)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
