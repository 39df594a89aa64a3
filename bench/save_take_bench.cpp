// Saving a ten-minute output recording at 48 kHz: joining the reported blocks, the fade check,
// the -14 LUFS levelling, the 24-bit FLAC and the MIDI twin, as a take writer does it. The CPU
// time of one save should stay well under 5 s; the process's peak resident memory is reported
// beside it (the take itself is 230 MB of floats while it waits to be saved).
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "korvane/live/take_files.hpp"
#include "korvane_core/loudness/file_level.hpp"
#include "support/temp_folder.hpp"

namespace {

constexpr double RATE = 48000.0;

korvane::live::Take ten_minutes() {
    korvane::live::Take take;
    const auto frames = static_cast<std::size_t>(600 * RATE);
    for (std::size_t start = 0; start < frames; start += 1024) {
        std::vector<float> block(2048);
        for (std::size_t i = 0; i < 1024; ++i) {
            const double t = static_cast<double>(start + i) / RATE;
            const float s = static_cast<float>(0.3 * std::sin(2 * M_PI * 220.0 * t) * std::exp(-std::fmod(t, 2.0)));
            block[2 * i] = s;
            block[2 * i + 1] = 0.8f * s;
        }
        take.blocks.push_back(std::move(block));
    }
    for (std::uint64_t n = 0; n < 1200; ++n) {
        take.events.push_back({n * 24000, 0, korvane_core::midi::EventKind::NoteOn(static_cast<std::uint8_t>(40 + n % 40), 90)});
        take.events.push_back({n * 24000 + 20000, 0, korvane_core::midi::EventKind::NoteOff(static_cast<std::uint8_t>(40 + n % 40))});
    }
    return take;
}

double cpu_seconds() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(use.ru_utime) + s(use.ru_stime);
}

void BM_SaveTenMinuteTake(benchmark::State& state) {
    korvane_test::TempFolder dir("save-take-bench");
    double cpu = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto take = ten_minutes();
        state.ResumeTiming();
        const double before = cpu_seconds();
        auto saved = korvane::live::save_take(std::move(take), 0, RATE, dir.path(), korvane_core::loudness::FILE_LEVELS[0].value);
        cpu += cpu_seconds() - before;
        if (!saved) state.SkipWithError(saved.error().c_str());
        state.PauseTiming();
        std::filesystem::remove_all(dir.path());
        state.ResumeTiming();
    }
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    state.counters["cpu_s_per_save"] = cpu / static_cast<double>(state.iterations());
    state.counters["peak_rss_MB"] = static_cast<double>(use.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_SaveTenMinuteTake)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
