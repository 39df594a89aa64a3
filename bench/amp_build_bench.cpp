// Building an amplifier: the supply run to its operating point, the circuits' compilation and the
// cabinet response, per voice at 48 kHz.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "orvik/amp.hpp"

namespace {

double knob(std::string_view name, int voice, double place) {
    static const std::map<std::string, double, std::less<>> defaults = {
        {"amp_on", 1},       {"amp_gain", 5},     {"amp_bass", 5},       {"amp_middle", 5},       {"amp_treble", 5},
        {"amp_presence", 5}, {"amp_resonance", 5}, {"amp_master", 5},    {"amp_sag", 0.4},        {"amp_bright", 0},
        {"amp_input", 0},    {"amp_di", 0},       {"amp_level", 0},      {"amp_tight", 0},        {"cab_speakers", 6},
        {"cab_size", 1},     {"cab_back", 0},     {"cab_cone", 0.5},     {"cab_mic", 0},          {"cab_mic_distance", 3},
        {"pickup_level", 0}};
    if (name == "amp_voice") return voice;
    if (name == "cab_mic_place") return place;
    return defaults.find(name)->second;
}

// Cached: the 4x12's response is already in the process cache.
void BM_BuildCached(benchmark::State& state) {
    const int voice = static_cast<int>(state.range(0));
    const auto lookup = [voice](std::string_view n) { return knob(n, voice, 0.3); };
    for (auto _ : state) benchmark::DoNotOptimize(orvik::Amp::build(lookup, 48000, {}));
}
BENCHMARK(BM_BuildCached)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Cold: every build asks for a response no build has asked for (a new microphone place).
void BM_BuildCold(benchmark::State& state) {
    const int voice = static_cast<int>(state.range(0));
    double place = 0.0;
    for (auto _ : state) {
        place += 1e-9;
        const auto lookup = [voice, place](std::string_view n) { return knob(n, voice, place); };
        benchmark::DoNotOptimize(orvik::Amp::build(lookup, 48000, {}));
    }
}
BENCHMARK(BM_BuildCold)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
