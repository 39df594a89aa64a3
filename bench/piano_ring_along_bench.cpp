#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "piano_engine/stream/synth/engine.hpp"

// What the strings ringing along cost the render thread: at a strike, and when the sustain pedal
// goes down under a held chord (every sounding voice excites the strings the pedal frees).
namespace {

using piano_engine::midi::EventKind;
using piano_engine::stream::synth::SynthEngine;

constexpr std::size_t N = 1024;
constexpr std::array<std::uint8_t, 10> CHORD{36, 43, 48, 52, 55, 60, 64, 67, 72, 76};

piano_engine::params::Params knobs(bool ring_model) {
    piano_engine::params::Params p;
    (void)p.set("reverb_amount", 0.3);
    (void)p.set("resonance_model", ring_model ? 1.0 : 0.0);
    return p;
}

// The block that applies the queued events, less the block after it, in microseconds: what the
// events cost beyond rendering.
double events_cost(SynthEngine& e, std::vector<float>& l, std::vector<float>& r) {
    const auto t0 = std::chrono::steady_clock::now();
    e.run(l, r, N, false);
    const auto t1 = std::chrono::steady_clock::now();
    e.run(l, r, N, false);
    const auto t2 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>((t1 - t0) - (t2 - t1)).count();
}

// The block in which the pedal goes fully down under a held 10-note chord, less the block after
// it; the chord is struck again (pedal up) before each press. Arg: 1 = ring model, 0 = wash
// model (where the pedal frees nothing by itself).
void BM_PedalPressUnderChord(benchmark::State& state) {
    SynthEngine e = SynthEngine::new_with(knobs(state.range(0) == 1), 48000, piano_engine::render::QualityLevel::Final, 7,
                                          std::nullopt);
    std::vector<float> l(N), r(N);
    double press = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.event(0, EventKind::sustain(0));
        for (const std::uint8_t k : CHORD) e.event(0, EventKind::note_off(k));
        for (const std::uint8_t k : CHORD) e.event(1, EventKind::note_on(k, 100));
        e.run(l, r, N, false);
        state.ResumeTiming();
        e.event(0, EventKind::sustain(127));
        press += events_cost(e, l, r);
    }
    state.counters["press_us"] = press / static_cast<double>(state.iterations());
    state.counters["ringing"] = static_cast<double>(e.sympathetic() ? e.sympathetic()->size() : 0);
    state.SetLabel(state.range(0) == 1 ? "ring model" : "wash model");
}
BENCHMARK(BM_PedalPressUnderChord)->Arg(1)->Arg(0)->Iterations(100);

// A strike's own cost under the pedal: the block that strikes minus the block after it.
void BM_StrikeUnderPedal(benchmark::State& state) {
    SynthEngine e = SynthEngine::new_with(knobs(state.range(0) == 1), 48000, piano_engine::render::QualityLevel::Final, 7,
                                          std::nullopt);
    std::vector<float> l(N), r(N);
    e.event(0, EventKind::sustain(127));
    double strike = 0;
    std::uint8_t key = 40;
    for (auto _ : state) {
        e.event(0, EventKind::note_on(key, 100));
        strike += events_cost(e, l, r);
        key = static_cast<std::uint8_t>(key == 80 ? 40 : key + 1);
    }
    state.counters["strike_us"] = strike / static_cast<double>(state.iterations());
    state.counters["ringing"] = static_cast<double>(e.sympathetic() ? e.sympathetic()->size() : 0);
    state.SetLabel(state.range(0) == 1 ? "ring model" : "wash model");
}
BENCHMARK(BM_StrikeUnderPedal)->Arg(1)->Arg(0)->Iterations(100);

}  // namespace
