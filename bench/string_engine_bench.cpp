// The string engine's cost: CPU seconds per second of audio for a strummed chord in the default
// sound with the amplifier and the room added step by step, the worst 128-frame piece, and
// construction with and without the dynamics measurement.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/strings/engine.hpp"
#include "support/default_sound.hpp"

namespace {

using korvane_core::midi::EventKind;
using korvane_core::params::Params;
using korvane_core::stream::BLOCK_FRAMES;
using korvane_core::stream::strings::StringEngine;

constexpr double kRate = 48000.0;
constexpr double kSeconds = 20.0;
constexpr std::uint8_t kOpenE[] = {40, 47, 52, 56, 59, 64};

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// (a) the default sound, (b) with the amplifier on, (c) and with the room at 0.3.
Params sound(int variant) {
    Params p;
    p.values = korvane_test::default_sound();
    if (variant >= 1) p.values[*Params::index("amp_on")] = 1.0;
    if (variant >= 2) p.values[*Params::index("reverb_amount")] = 0.3;
    return p;
}

// Twenty seconds of an open E chord struck every two seconds, in pieces of `piece` frames.
// Returns the CPU time of the worst piece.
double play_chords(StringEngine& engine, std::size_t piece) {
    std::vector<float> left(BLOCK_FRAMES), right(BLOCK_FRAMES);
    const auto total = static_cast<std::uint64_t>(kSeconds * kRate);
    const auto every = static_cast<std::uint64_t>(2.0 * kRate);
    double worst = 0.0;
    for (std::uint64_t t = 0; t < total; t += piece) {
        const std::uint64_t due = (t + every - 1) / every * every;
        if (due < t + piece)
            for (std::uint8_t k : kOpenE) engine.event(static_cast<std::size_t>(due - t), EventKind::NoteOn(k, 100));
        const double start = thread_cpu_seconds();
        if (piece == BLOCK_FRAMES)
            engine.process(left, right);
        else
            engine.process_piece(std::span(left).first(piece), std::span(right).first(piece));
        worst = std::max(worst, thread_cpu_seconds() - start);
        benchmark::DoNotOptimize(left.data());
    }
    return worst;
}

void RealTime(benchmark::State& state) {
    const Params knobs = sound(static_cast<int>(state.range(0)));
    double cpu = 0.0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StringEngine engine(knobs, kRate, 7);
        state.ResumeTiming();
        const double start = thread_cpu_seconds();
        play_chords(engine, BLOCK_FRAMES);
        cpu += thread_cpu_seconds() - start;
        ++runs;
    }
    state.counters["cpu_s_per_audio_s"] = cpu / (kSeconds * static_cast<double>(runs));
}
BENCHMARK(RealTime)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// The worst 128-frame piece against the 2.67 ms such a piece lasts at 48 kHz.
void WorstPiece(benchmark::State& state) {
    const Params knobs = sound(static_cast<int>(state.range(0)));
    double worst = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        StringEngine engine(knobs, kRate, 7);
        state.ResumeTiming();
        worst = std::max(worst, play_chords(engine, 128));
    }
    state.counters["worst_piece_ms"] = 1e3 * worst;
}
BENCHMARK(WorstPiece)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(2);

// Construction: the default sound with the amplifier; with `dynamics` 30 measured afresh (a new
// seed each time, so no cache holds it) or taken from the memory cache.
void Construction(benchmark::State& state) {
    static const std::string folder = [] {
        const auto dir = std::filesystem::temp_directory_path() / ("korvane-engine-bench-" + std::to_string(::getpid()));
        ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
        return dir.string();
    }();
    Params knobs = sound(1);
    const int mode = static_cast<int>(state.range(0));  // 0 no dynamics, 1 cold, 2 cached
    if (mode > 0) knobs.values[*Params::index("dynamics")] = 30.0;
    static std::atomic<std::uint64_t> seed{1000};
    if (mode == 2) StringEngine warm(knobs, kRate, 1);
    for (auto _ : state) {
        StringEngine engine(knobs, kRate, mode == 1 ? seed++ : 1);
        benchmark::DoNotOptimize(&engine);
    }
    if (mode == 1) std::filesystem::remove_all(folder);
}
BENCHMARK(Construction)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
