// What one engine holds resident, and what it lets go of as it rings out: the default sound on
// the piano engine and on the string engine at 48 kHz, each built (after a first engine of the
// sound has made what the sound shares), played for 4 s of a pedalled part (a five-note chord on
// every beat at 120 a minute, announced as a host's notes are), then told that it only rings out
// and played on for 2 s with the pedal down, then destroyed. What it lets go of at ring_out is
// freed on another thread, as a mix's housekeeper does. Reported, as counters of one run, the
// process's resident memory over what it held before the engine was built:
// - piano_built_mb, piano_played_mb, piano_ringing_mb, piano_destroyed_mb;
// - strings_built_mb, strings_played_mb, strings_ringing_mb, strings_destroyed_mb.
// The heap is trimmed before each reading, so that what the allocator keeps for later use does
// not count.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "korvane/sound/engine_build.hpp"
#include "support/default_sound.hpp"
#include "support/held_now.hpp"

namespace {

using korvane_core::midi::EventKind;
constexpr double RATE = 48000;

double resident_mb() {
    ::malloc_trim(0);
    return static_cast<double>(korvane_test::status_field("VmRSS")) / 1024.0;
}

// `seconds` of the pedalled part from beat `beat` on, in pieces of a block.
void play(korvane_core::stream::Engine& e, std::uint64_t& beat, double seconds, bool strike) {
    std::vector<float> left(1024), right(1024);
    const auto blocks = static_cast<std::size_t>(seconds * RATE / 1024);
    const auto per_beat = static_cast<std::size_t>(RATE / 2 / 1024);
    (void)e.pieces();
    for (std::size_t b = 0; b < blocks; ++b) {
        if (strike && b % per_beat == 0) {
            const auto bass = static_cast<std::uint8_t>(28 + beat * 5 % 24);
            if (beat % 4 == 0) {
                e.event(0, EventKind::Sustain(0));
                e.event(100, EventKind::Sustain(127));
            }
            for (const int above : {0, 19, 28, 36, 43}) {
                const auto key = static_cast<std::uint8_t>(bass + above);
                e.prefetch(key, 80);
                e.event(0, EventKind::NoteOn(key, 80));
                e.event(900, EventKind::NoteOff(key));
            }
            ++beat;
        }
        e.process_piece(left, right);
        benchmark::DoNotOptimize(left.data());
    }
}

// The engine's workers settle (give rooms back, free their lists) in their own time.
void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

void measure(benchmark::State& state, const std::string& name, const korvane_core::params::Params& knobs) {
    const korvane::EngineSpec spec{};
    { auto first = *spec.build(knobs, RATE); }
    settle();
    const double before = resident_mb();
    auto e = *spec.build(knobs, RATE);
    settle();
    state.counters[name + "_built_mb"] = resident_mb() - before;
    std::uint64_t beat = 0;
    play(*e, beat, 4.0, true);
    settle();
    state.counters[name + "_played_mb"] = resident_mb() - before;
    e->ring_out();
    std::thread([unneeded = e->unneeded()]() mutable { unneeded.reset(); }).join();
    e->event(0, EventKind::Sustain(127));
    for (int i = 0; i < 4; ++i) {
        play(*e, beat, 0.5, false);
        settle();
    }
    state.counters[name + "_ringing_mb"] = resident_mb() - before;
    e.reset();
    settle();
    state.counters[name + "_destroyed_mb"] = resident_mb() - before;
}

void EngineMemory(benchmark::State& state) {
    const auto cache = std::filesystem::temp_directory_path() / ("korvane-engine-memory-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    korvane_core::params::Params strings;
    strings.values = korvane_test::default_sound();
    korvane_core::params::Params piano = strings;
    piano.values[*korvane_core::params::Params::index("engine")] = 1;
    for (auto _ : state) {
        measure(state, "piano", piano);
        measure(state, "strings", strings);
    }
    std::filesystem::remove_all(cache);
}
BENCHMARK(EngineMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
