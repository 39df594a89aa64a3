// The desktop application's per-frame tick at rest: a silent-mode App with its first engine
// built, nothing pending. The window calls this every frame, so it must cost well under a
// frame's budget (aim: under 0.1 ms).
#include <benchmark/benchmark.h>

#include "silent_app.hpp"

namespace {

void AppTickAtRest(benchmark::State& state) {
    korvane_bench::BenchHome home("korvane-app-tick");
    auto app = korvane_bench::silent_app(home.path);
    if (!app) {
        state.SkipWithError(app.error().c_str());
        return;
    }
    for (auto _ : state) {
        (*app)->tick();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(AppTickAtRest)->Unit(benchmark::kMicrosecond);

}  // namespace
