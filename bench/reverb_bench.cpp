/*
 * Times two sides of the reverbs at 48 kHz: obtaining responses, by synthesis or from a kept file,
 * and running a live room block by block. The kept-file benchmark has to write its file before the
 * timed loop can read it, and points the cache at its folder through the environment, which the
 * whole process shares. The block benchmarks build one Room ahead of the loop, so its state
 * carries over from pass to pass.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "korvane_core/reverb/room_types.hpp"
#include "korvane_core/reverb/generic.hpp"
#include "korvane_core/reverb/kept_irs.hpp"
#include "korvane_core/reverb/room_model.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/stream/room.hpp"

using korvane_core::dsp::ReverbSpec;

namespace {

const ReverbSpec cathedral{0.35, 4, 1, 0.045, 0.3, 22};
const ReverbSpec cavern{0.35, 7, 1, 0.05, 0.3, 28};

// Synthesis of a large room's four responses at 48 kHz, bypassing the cache.
void BM_SynthesiseRoom(benchmark::State& state, ReverbSpec spec) {
    // Dereferenced unchecked, so a spec passed here must have a character that room_type knows.
    const auto& type = *korvane_core::reverb::room_type(spec.character);
    for (auto _ : state) {
        auto r = korvane_core::reverb::room_responses(spec, type, 48000, 1);
        benchmark::DoNotOptimize(r.data());
        // Assigned, not summed, so the passes don't add up: 96000 samples show as 2.
        state.counters["seconds"] = static_cast<double>(r[0].size()) / 48000;
    }
    state.SetLabel(std::string(type.name));
}
BENCHMARK_CAPTURE(BM_SynthesiseRoom, cathedral, cathedral)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SynthesiseRoom, cavern, cavern)->Unit(benchmark::kMillisecond);

// The same rooms' responses read back from their kept file, as every run after the first finds
// them (the file in a cache folder of the benchmark's own, from the page cache).
void BM_ReadKeptRoom(benchmark::State& state, ReverbSpec spec) {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/korvane-reverb-bench-XXXXXX";
    if (!::mkdtemp(folder)) return state.SkipWithError("no temporary folder");
    ::setenv("XDG_CACHE_HOME", folder, 1);
    ::unsetenv("BELMIRE_NO_CACHE");
    namespace kept = korvane_core::reverb::kept_irs;
    const auto& type = *korvane_core::reverb::room_type(spec.character);
    // Must be made from the same spec, rate and last argument as the responses below, or the file
    // would be kept under another room's key.
    const std::string key = kept::key(spec, 48000, 1);
    const auto responses = korvane_core::reverb::room_responses(spec, type, 48000, 1);
    kept::write(key, responses);
    const std::size_t longest = 14 * 48000 + 1;
    // A trial read: the loop dereferences its result unchecked, and a skip set here keeps the loop
    // from running while the clean-up below still happens.
    if (!kept::read(key, 4, longest)) state.SkipWithError("the file was not kept");
    for (auto _ : state) {
        auto r = kept::read(key, 4, longest);
        benchmark::DoNotOptimize(r->data());
    }
    std::filesystem::remove_all(folder);
    ::unsetenv("XDG_CACHE_HOME");
    state.SetLabel(std::string(type.name));
}
BENCHMARK_CAPTURE(BM_ReadKeptRoom, cathedral, cathedral)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadKeptRoom, cavern, cavern)->Unit(benchmark::kMillisecond);

void BM_SynthesiseGeneric(benchmark::State& state) {
    const ReverbSpec spec{0.3, 4, 1, 0.045, 0.5, 0};
    for (auto _ : state) {
        auto r = korvane_core::reverb::generic_channel(spec, 48000, 1, korvane_core::reverb::generic_left);
        benchmark::DoNotOptimize(r.data());
    }
}
BENCHMARK(BM_SynthesiseGeneric)->Unit(benchmark::kMillisecond);

// One 1024-frame block of a Cathedral room with sound going in.
void BM_RoomBlockWithSound(benchmark::State& state) {
    korvane_core::stream::room::Room room(cathedral, 48000, 1);
    korvane_base::SplitMix64 rng(3);
    std::vector<float> source(1024 * 64);
    for (auto& v : source) v = static_cast<float>(rng.uniform() - 0.5);
    std::vector<float> l(1024), r(1024);
    std::size_t at = 0;
    for (auto _ : state) {
        // Refilled on each pass so that whatever run leaves in the buffers isn't fed back as
        // input.
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), 1024, l.begin());
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), 1024, r.begin());
        // The source is 64 whole blocks, so the offset goes 0, 1024, up to 64512, then back to 0,
        // and no copy passes the end.
        at = (at + 1024) % source.size();
        room.run(l, r, false);
        benchmark::DoNotOptimize(l.data());
    }
}
BENCHMARK(BM_RoomBlockWithSound)->Unit(benchmark::kMicrosecond);

// The same room asleep: silent input after the tail has gone should cost next to nothing.
void BM_RoomBlockAsleep(benchmark::State& state) {
    korvane_core::stream::room::Room room(cathedral, 48000, 1);
    std::vector<float> l(1024, 0.25f), r(1024, 0.25f);
    room.run(l, r, false);
    // The cap stops a room that never sleeps from hanging the benchmark: 2000 blocks are about
    // 42.7 s of audio.
    for (int i = 0; i < 2000 && !room.asleep(); ++i) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        room.run(l, r, false);
    }
    // With the skip set the loop doesn't run, so an awake room is never timed as a sleeping one.
    if (!room.asleep()) state.SkipWithError("the room did not fall asleep");
    for (auto _ : state) {
        std::fill(l.begin(), l.end(), 0.0f);
        std::fill(r.begin(), r.end(), 0.0f);
        room.run(l, r, false);
        benchmark::DoNotOptimize(l.data());
    }
}
BENCHMARK(BM_RoomBlockAsleep)->Unit(benchmark::kMicrosecond);

}  // namespace
