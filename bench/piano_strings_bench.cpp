// The piano as the programs play it: the render engine behind its adapter, at 48 kHz and Final,
// with the room at reverb_amount 0.3 and the default microphones, on the calling thread alone
// (run it pinned to one core: taskset -c 2 ./piano_strings_bench).
//
// Each benchmark plays one scene block by block for a fixed length of audio; an iteration is one
// block. Counters: cpu_s_per_s, the thread's CPU seconds per second of audio (real time needs
// below 1); strike_block_ms, the first block, which holds the strikes; worst_block_ms, the slowest
// block after it (a block lasts 21.3 ms); voices, the notes still sounding at the end, and rings,
// the sympathetic strings ringing along with them.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/piano.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"
#include "piano_engine/stream/synth/engine.hpp"

namespace {

using korvane_core::stream::piano::PianoStrings;
using Event = korvane_core::midi::EventKind;

constexpr double RATE = 48000;
constexpr std::size_t N = 1024;
constexpr std::int64_t SECONDS_OF_AUDIO = 10;
constexpr std::int64_t BLOCKS = static_cast<std::int64_t>(SECONDS_OF_AUDIO * RATE / N);

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Struck: the engine without a plucked set-up. Plucked: the set-up of the default sound's strings.
PianoStrings piano(bool plucked) {
    piano_engine::params::Params knobs;
    (void)knobs.set("reverb_amount", 0.3);
    std::optional<piano_engine::pluck::PluckSetup> pluck;
    std::vector<std::uint8_t> open_notes;
    if (plucked) {
        pluck = piano_engine::pluck::PluckSetup::from_params(korvane_core::params::Params{});
        open_notes = pluck->open_notes();
    }
    auto synth = piano_engine::stream::synth::SynthEngine::new_with(knobs, RATE, piano_engine::render::QualityLevel::Final,
                                                                    1, std::move(pluck));
    return PianoStrings(std::move(synth), std::nullopt, std::nullopt, 1.0f, RATE, 1.2, std::move(open_notes));
}

// `count` keys spread over the keyboard from low E upward, struck together under the sustain pedal.
std::vector<std::uint8_t> chord(std::size_t count) {
    std::vector<std::uint8_t> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back(static_cast<std::uint8_t>(28 + (i * 60) / std::max<std::size_t>(count, 1)));
    return keys;
}

void play(benchmark::State& state, PianoStrings& p, const std::vector<std::uint8_t>& keys) {
    std::vector<float> l(N), r(N);
    p.event(0, Event::Sustain(127));
    for (std::size_t i = 0; i < keys.size(); ++i)
        p.event(i % 8, Event::NoteOn(keys[i], static_cast<std::uint8_t>(70 + (i * 7) % 50)));
    double total = 0, worst = 0, first = 0;  // worst: after the first block
    std::int64_t blocks = 0;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        p.process(l, r);
        const double took = thread_cpu_seconds() - start;
        benchmark::DoNotOptimize(l.data());
        if (blocks == 0) first = took;
        else worst = std::max(worst, took);
        total += took;
        ++blocks;
    }
    const double audio = static_cast<double>(blocks) * N / RATE;
    state.counters["cpu_s_per_s"] = total / audio;
    state.counters["worst_block_ms"] = worst * 1e3;
    state.counters["strike_block_ms"] = first * 1e3;
    state.counters["voices"] = static_cast<double>(p.active_voices());
    const auto& bank = p.synth().sympathetic();
    state.counters["rings"] = bank ? static_cast<double>(bank->size()) : 0.0;
    if (!keys.empty()) state.counters["cpu_s_per_s_per_voice"] = total / audio / static_cast<double>(keys.size());
}

// Arg 0: 0 struck, 1 plucked.
void BM_ChordUnderThePedal(benchmark::State& state) {
    const bool plucked = state.range(0) == 1;
    PianoStrings p = piano(plucked);
    play(state, p, chord(10));
    state.SetLabel(plucked ? "plucked" : "struck");
}
BENCHMARK(BM_ChordUnderThePedal)->Arg(0)->Arg(1)->Iterations(BLOCKS)->Unit(benchmark::kMillisecond);

// Arg 0: voices struck under the pedal; arg 1: 0 struck, 1 plucked. The cost of one sounding
// voice is the difference to 0 voices (the room, body and microphones alone) divided by the voices.
void BM_VoicesUnderThePedal(benchmark::State& state) {
    const bool plucked = state.range(1) == 1;
    PianoStrings p = piano(plucked);
    play(state, p, chord(static_cast<std::size_t>(state.range(0))));
    state.SetLabel(plucked ? "plucked" : "struck");
}
BENCHMARK(BM_VoicesUnderThePedal)
    ->ArgsProduct({{0, 8, 32}, {0, 1}})
    ->Iterations(BLOCKS)
    ->Unit(benchmark::kMillisecond);

// The whole chord render with the kernels chosen at run time (0) or forced portable (1).
void BM_ChordPortableOrAvx2(benchmark::State& state) {
    korvane_base::simd::force_portable(state.range(0) == 1);
    PianoStrings p = piano(false);
    play(state, p, chord(10));
    state.SetLabel(korvane_base::simd::has_avx2() ? "avx2" : "portable");
    korvane_base::simd::force_portable(false);
}
BENCHMARK(BM_ChordPortableOrAvx2)->Arg(0)->Arg(1)->Iterations(BLOCKS)->Unit(benchmark::kMillisecond);

}  // namespace
