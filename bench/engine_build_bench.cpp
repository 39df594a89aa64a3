// Building an engine from a preset's knob values at 48 kHz: the default sound (strings, body,
// equaliser, room), "Sunset Strip" (the amplifier on as well) and the default sound on the piano
// engine, with the caches warm and cold.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "korvane/sound/engine_build.hpp"
#include "korvane/sound/sound_args.hpp"

namespace {

using korvane_core::params::Params;

constexpr double RATE = 48000;

// The benchmark's own cache folder, so a cold build finds no file another run left behind.
void own_cache_folder() {
    static const bool once = [] {
        const auto dir =
            std::filesystem::temp_directory_path() / ("korvane-build-bench-" + std::to_string(::getpid()));
        ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
        return true;
    }();
    (void)once;
}

Params values_of(std::int64_t index) {
    const korvane::SoundArgs args{.preset = index == 1 ? "Sunset Strip" : "default"};
    auto values = args.player_params();
    if (!values) std::abort();
    if (index == 2) values->values[*Params::index("engine")] = 1;
    return *values;
}

// 0: the default sound; 1: "Sunset Strip"; 2: the default sound on the piano engine.
const char* preset_of(std::int64_t index) { return index == 1 ? "Sunset Strip" : index == 2 ? "default, piano" : "default"; }

// Warm: the same sound built again, its amplifier trim and cabinet response already kept.
void Warm(benchmark::State& state) {
    own_cache_folder();
    const Params values = values_of(state.range(0));
    const korvane::EngineSpec spec;
    benchmark::DoNotOptimize(spec.build(values, RATE));
    for (auto _ : state) benchmark::DoNotOptimize(spec.build(values, RATE));
    state.SetLabel(preset_of(state.range(0)));
}
BENCHMARK(Warm)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Cold: every build is a sound no cache has seen. A new seed, and a microphone moved by a
// billionth of the cabinet, change every cache key (dynamics, trim, cabinet response) without
// changing the work.
void Cold(benchmark::State& state) {
    own_cache_folder();
    Params values = values_of(state.range(0));
    const auto mic = *Params::index("cab_mic_place");
    korvane::EngineSpec spec;
    for (auto _ : state) {
        ++spec.seed;
        values.values[mic] += 1e-9;
        benchmark::DoNotOptimize(spec.build(values, RATE));
    }
    state.SetLabel(preset_of(state.range(0)));
}
BENCHMARK(Cold)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
