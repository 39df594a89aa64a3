// The strike on the render thread at 48 kHz, Final: the block that holds a note on, its note
// described at the strike (in place) or ahead on a worker and taken over. Each strike is a key
// and velocity the note model has not simulated yet, as a played piece mostly brings, and every
// timed block starts from an engine with nothing sounding.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "piano_engine/params/params.hpp"
#include "piano_engine/stream/synth/engine.hpp"

namespace {

using piano_engine::midi::EventKind;
using piano_engine::stream::synth::SynthEngine;

constexpr double RATE = 48000;

// Arg 0: computed in place; 1: taken over from the look-ahead.
void StrikeBlock(benchmark::State& state) {
    const bool ahead = state.range(0) == 1;
    SynthEngine e = SynthEngine::new_with(piano_engine::params::Params(), RATE, piano_engine::render::QualityLevel::Final, 11,
                                          std::nullopt);
    std::vector<float> l(SynthEngine::BLOCK), r(SynthEngine::BLOCK);
    std::uint64_t strikes = 0;
    double worst = 0;
    for (auto _ : state) {
        const auto key = static_cast<std::uint8_t>(21 + strikes % 88);
        const auto velocity = static_cast<std::uint8_t>(20 + (strikes / 88) % 100);
        if (ahead) {
            e.prefetch(key, velocity);
            while (e.ahead()->collect(strikes), !e.ahead()->ready(strikes))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        e.event(0, EventKind::note_on(key, velocity));
        const auto t0 = std::chrono::steady_clock::now();
        e.run(l, r, SynthEngine::BLOCK, false);
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(t);
        worst = std::max(worst, t);
        ++strikes;
        // Untimed: the key let go and the engine rendered until nothing sounds.
        e.event(0, EventKind::note_off(key));
        for (int b = 0; b < 2000 && !e.voices().empty(); ++b) e.run(l, r, SynthEngine::BLOCK, false);
    }
    state.counters["worst_ms"] = worst * 1e3;
    state.SetLabel(ahead ? "taken over" : "in place");
}
BENCHMARK(StrikeBlock)->Arg(0)->Arg(1)->UseManualTime()->Iterations(176)->Unit(benchmark::kMicrosecond);

}  // namespace
