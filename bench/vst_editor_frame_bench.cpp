// One frame of the instrument's editor on the host's user-interface thread: the hosted main
// window through the toolkit, the sound text and its hash, the painting on Mesa's software GL and
// the swap, at the editor's first size and at a large one. Needs an X display (run it under
// xvfb-run); informational, not part of CI.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "korvane_vst/plugin.hpp"
#include "korvane_vst/view/view.hpp"
#include "korvane_vst/view/window.hpp"
#include "probe/run_loop.hpp"

namespace {

namespace v = korvane_vst::vst3;

void BM_EditorFrame(benchmark::State& state) {
    const auto width = static_cast<v::int32>(state.range(0));
    const auto height = static_cast<v::int32>(state.range(1));
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "korvane-vst-editor-bench";
    std::filesystem::create_directories(home);
    ::setenv("KORVANE_HOME", home.c_str(), 1);

    probe::HostWindow host(width, height);
    if (host.display == nullptr) {
        const char* named = std::getenv("DISPLAY");
        std::fprintf(stderr, "DISPLAY=%s\n", named ? named : "(none)");
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    korvane_vst::Plugin* plugin = korvane_vst::Plugin::create();
    auto* view = static_cast<korvane_vst::view::View*>(plugin->createView("editor"));
    probe::Frame frame;
    if (view == nullptr) {
        state.SkipWithError("no editor view");
        plugin->release();
        return;
    }
    view->setFrame(&frame);
    v::ViewRect rect{0, 0, width, height};
    view->onSize(&rect);
    if (view->attached(reinterpret_cast<void*>(host.window), v::kPlatformTypeX11EmbedWindowID) != v::kResultOk) {
        state.SkipWithError("the editor window did not open");
    } else {
        // The first frames build the font atlas at the window's zoom and upload it.
        frame.run_for(std::chrono::milliseconds(2000));
        for (auto _ : state) view->window()->draw();
    }
    view->removed();
    view->setFrame(nullptr);
    view->release();
    plugin->terminate();
    plugin->release();
}
BENCHMARK(BM_EditorFrame)->Args({1200, 704})->Args({1800, 1055})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
