// What the piano's `dynamics` knob costs an engine build at 48 kHz, Final: the measurement when
// nothing holds the levels (three private engines built and played, on three threads), the
// levels read from their cache file, and from the process's memory cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "piano_engine/stream/dynamics.hpp"

namespace {

namespace dyn = piano_engine::stream::dynamics;
using piano_engine::params::Params;
using piano_engine::render::QualityLevel;

constexpr double kRate = 48000;
constexpr QualityLevel kQuality = QualityLevel::Final;

double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A cache root of the run's own, removed at the end.
const std::filesystem::path& private_root() {
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("korvane-piano-dynamics-bench-" + std::to_string(::getpid()));
        ::setenv("XDG_CACHE_HOME", d.c_str(), 1);
        return d;
    }();
    return dir;
}

Params knobs() {
    Params p;
    (void)p.set("dynamics", 30);
    return p;
}

// Arg 0: measured (a new seed each time, so nothing holds it; the file is written too);
// 1: read from its cache file (a new seed each time, its file planted off the clock);
// 2: taken from the memory cache. Counter cpu_s: the process's CPU seconds per build.
void LevelsFor(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const auto& root = private_root();
    const Params p = knobs();
    static std::atomic<std::uint64_t> seed{1};
    const auto table = dyn::levels_for(p, kRate, kQuality, 0)->level;  // warm: tables and the first measurement
    double cpu = 0;
    for (auto _ : state) {
        const std::uint64_t s = mode == 2 ? 0 : seed++;
        if (mode == 1) {
            state.PauseTiming();
            const std::string key = dyn::key_text(dyn::measuring_knobs(p), kRate, kQuality, s);
            const auto file = dyn::kept_file(key, root / "korvane");
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary) << key << '\n'
                                                  << std::string_view(reinterpret_cast<const char*>(table.data()),
                                                                      sizeof table);
            state.ResumeTiming();
        }
        const double start = process_cpu_seconds();
        benchmark::DoNotOptimize(dyn::levels_for(p, kRate, kQuality, s));
        cpu += process_cpu_seconds() - start;
    }
    state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    std::filesystem::remove_all(root);
}
BENCHMARK(LevelsFor)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LevelsFor)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
