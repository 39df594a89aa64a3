// The string engine's cost: CPU seconds per second of audio for a strummed chord in the default
// sound with the amplifier and the room added step by step, the worst 128-frame piece,
// construction with and without the dynamics measurement, what one note start with its noises
// and one six-string strum cost against the 2.67 ms of a 128-frame piece, strumming on every
// beat, and a long legato run.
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

using korvane_core::midi::Art;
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

// (a) the default sound, (b) with the amplifier on, (c) and with the room at 0.3; (d) the
// default sound with the room at 0.3 and no amplifier.
Params sound(int variant) {
    Params p;
    p.values = korvane_test::default_sound();
    if (variant == 1 || variant == 2) p.values[*Params::index("amp_on")] = 1.0;
    if (variant >= 2) p.values[*Params::index("reverb_amount")] = 0.3;
    return p;
}

// Twenty seconds of an open E chord struck every `seconds` (its six notes at once, or strummed
// in alternating down and up strokes), in pieces of `piece` frames. With `times`, the CPU time of
// each piece is kept there, in order.
void play_chords(StringEngine& engine, std::size_t piece, double seconds = 2.0, bool strummed = false,
                 std::vector<double>* times = nullptr) {
    std::vector<float> left(BLOCK_FRAMES), right(BLOCK_FRAMES);
    const auto total = static_cast<std::uint64_t>(kSeconds * kRate);
    const auto every = static_cast<std::uint64_t>(seconds * kRate);
    if (times != nullptr) times->clear();
    for (std::uint64_t t = 0, chord = 0; t < total; t += piece) {
        const std::uint64_t due = (t + every - 1) / every * every;
        if (due < t + piece) {
            const auto at = static_cast<std::size_t>(due - t);
            if (strummed) engine.event(at, EventKind::Strum(0, 6, static_cast<std::uint8_t>(chord++ % 2)));
            for (std::uint8_t k : kOpenE) engine.event(at, EventKind::NoteOn(k, 100));
        }
        const double start = thread_cpu_seconds();
        if (piece == BLOCK_FRAMES)
            engine.process(left, right);
        else
            engine.process_piece(std::span(left).first(piece), std::span(right).first(piece));
        if (times != nullptr) times->push_back(thread_cpu_seconds() - start);
        benchmark::DoNotOptimize(left.data());
    }
}

// (3): the room's sound (c) strummed on every beat at 120 bpm in alternating strokes; (4) and
// (5): the same dense strum in the default sound (a) and in (d).
void RealTime(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    constexpr int kSoundOf[] = {0, 1, 2, 2, 0, 3};
    const Params knobs = sound(kSoundOf[variant]);
    const bool strummed = variant >= 3;
    double cpu = 0.0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        StringEngine engine(knobs, kRate, 7);
        state.ResumeTiming();
        const double start = thread_cpu_seconds();
        play_chords(engine, BLOCK_FRAMES, strummed ? 0.5 : 2.0, strummed);
        cpu += thread_cpu_seconds() - start;
        ++runs;
    }
    state.counters["cpu_s_per_audio_s"] = cpu / (kSeconds * static_cast<double>(runs));
}
BENCHMARK(RealTime)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(3);

// The worst 128-frame piece against the 2.67 ms such a piece lasts at 48 kHz. The engine does the
// same work on every run, so each piece keeps its fastest time over the runs: a piece that lost
// its core to another program in one run does not count as the engine's worst.
void WorstPiece(benchmark::State& state) {
    const Params knobs = sound(static_cast<int>(state.range(0)));
    std::vector<double> fastest, times;
    for (auto _ : state) {
        state.PauseTiming();
        StringEngine engine(knobs, kRate, 7);
        state.ResumeTiming();
        play_chords(engine, 128, 2.0, false, &times);
        if (fastest.empty()) fastest = times;
        for (std::size_t i = 0; i < times.size(); ++i) fastest[i] = std::min(fastest[i], times[i]);
    }
    const auto worst = std::ranges::max_element(fastest);
    state.counters["worst_piece_ms"] = 1e3 * *worst;
    state.counters["worst_piece_at_s"] = static_cast<double>(worst - fastest.begin()) * 128.0 / kRate;
}
BENCHMARK(WorstPiece)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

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

// One note start and the 128-frame piece it falls in: (0) a plain pluck, (1) a palm mute with its
// thud, (2) and (3) finger squeaks of 0.1 s and 1.3 s, (4) a pluck with all five other open
// strings ringing in sympathy. The piece's mean and worst CPU time.
void NoteStart(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    Params knobs = sound(0);
    if (kind == 4) knobs.values[*Params::index("string_sympathy")] = 1.0;
    StringEngine engine(knobs, kRate, 7);
    std::vector<float> left(128), right(128);
    double total = 0.0, worst = 0.0;
    std::int64_t n = 0;
    for (auto _ : state) {
        if (kind == 1) engine.event(0, EventKind::Articulation(40, 90, Art::palm_mute, 0));
        const double start = thread_cpu_seconds();
        if (kind == 2 || kind == 3)
            engine.squeak(0, 2, 7, kind == 2 ? 0.1 : 1.3, true);
        else
            engine.event(0, EventKind::NoteOn(kind == 4 ? 45 : 40, 100));
        engine.process_piece(left, right);
        const double took = thread_cpu_seconds() - start;
        total += took;
        worst = std::max(worst, took);
        ++n;
        // Let the string and the noises die away between starts, off the clock.
        state.PauseTiming();
        for (int i = 0; i < 200 && !engine.idle(); ++i) engine.process_piece(left, right);
        state.ResumeTiming();
    }
    state.counters["piece_ms"] = 1e3 * total / static_cast<double>(n);
    state.counters["worst_piece_ms"] = 1e3 * worst;
}
BENCHMARK(NoteStart)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(30);

// A six-string strum: the 128-frame piece whose boundary chooses the hand and strings and
// schedules the strikes (the first of which is played there too).
void Strum(benchmark::State& state) {
    StringEngine engine(sound(0), kRate, 7);
    std::vector<float> left(128), right(128);
    double total = 0.0;
    std::int64_t n = 0;
    for (auto _ : state) {
        engine.event(0, EventKind::Strum(0, 6, 1));
        for (std::uint8_t k : kOpenE) engine.event(0, EventKind::NoteOn(k, 100));
        const double start = thread_cpu_seconds();
        engine.process_piece(left, right);
        total += thread_cpu_seconds() - start;
        ++n;
        state.PauseTiming();
        engine.event(0, EventKind::StrumOff());
        for (int i = 0; i < 400 && !engine.idle(); ++i) engine.process_piece(left, right);
        state.ResumeTiming();
    }
    state.counters["piece_ms"] = 1e3 * total / static_cast<double>(n);
}
BENCHMARK(Strum)->Unit(benchmark::kMillisecond)->Iterations(30);

// A legato run on one string: 16 hammer-ons and pull-offs a second for 10 s, each adding its
// excitation to the one sounding voice. Live oscillators at the end and the most seen, and the
// real-time cost.
void LegatoRun(benchmark::State& state) {
    const Params knobs = sound(0);
    double cpu = 0.0;
    std::size_t last = 0, most = 0;
    std::int64_t runs = 0;
    constexpr double kRunSeconds = 10.0;
    for (auto _ : state) {
        state.PauseTiming();
        StringEngine engine(knobs, kRate, 7);
        state.ResumeTiming();
        std::vector<float> left(BLOCK_FRAMES), right(BLOCK_FRAMES);
        const auto total = static_cast<std::uint64_t>(kRunSeconds * kRate);
        const auto every = static_cast<std::uint64_t>(kRate / 16.0);
        engine.event(0, EventKind::NoteOn(57, 100));
        const double start = thread_cpu_seconds();
        for (std::uint64_t t = 0, step = 0; t < total; t += BLOCK_FRAMES) {
            for (std::uint64_t due = (t + every - 1) / every * every; due < t + BLOCK_FRAMES; due += every) {
                const auto at = static_cast<std::size_t>(due - t);
                const bool up = ++step % 2 == 1;
                const auto key = static_cast<std::uint8_t>(up ? 59 : 57);
                engine.event(at, EventKind::Articulation(key, 0, up ? Art::hammer_on : Art::pull_off, 0));
                engine.event(at, EventKind::NoteOn(key, 100));
            }
            engine.process(left, right);
            std::size_t live = 0;
            for (const auto& v : engine.voices()) live += v.oscs.size();
            most = std::max(most, live);
            last = live;
        }
        cpu += thread_cpu_seconds() - start;
        ++runs;
    }
    state.counters["cpu_s_per_audio_s"] = cpu / (kRunSeconds * static_cast<double>(runs));
    state.counters["live_oscillators"] = static_cast<double>(last);
    state.counters["most_oscillators"] = static_cast<double>(most);
}
BENCHMARK(LegatoRun)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
