// Sound switches in a live mix, rendered as a host renders it: 100 switches between the default
// sound (plucked strings) and the same sound on the piano engine, half a second apart, a note
// every quarter second throughout. A control thread builds each sound and makes it ready; the
// rendering thread sets it between two 256-frame pieces. Reported, as counters of one run:
// - first_s2p_ms, first_p2s_ms, last_s2p_ms, last_p2s_ms: the time of a switch, from asking for
//   the sound to its being set, at the first switches and at the hundredth;
// - rss_mb, heap_mb, live_mb, threads: the process's resident memory, the heap it holds, what it
//   keeps alive (the heap and the large blocks in mappings of their own) and its threads after the
//   switches, once the last tails have rung out;
// - render_frees: what the rendering thread freed in all its pieces (it should free nothing);
// - render_faults: the pages the rendering thread met for the first time, over all its pieces.
// The argument is the piano's quality (0 Draft, 2 Final, the programs' own).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "korvane/sound/engine_build.hpp"
#include "korvane_core/stream/layers.hpp"
#include "support/default_sound.hpp"
#include "support/held_now.hpp"
#include "support/switching_host.hpp"

namespace {

using korvane_core::stream::layers::LayerMix;
using Clock = std::chrono::steady_clock;

constexpr double RATE = 48000;
constexpr int SWITCHES = 100;
constexpr std::uint64_t HALF_SECOND = static_cast<std::uint64_t>(RATE / 2) / korvane_test::SwitchingHost::PIECE;


void SoundSwitches(benchmark::State& state) {
    const auto cache = std::filesystem::temp_directory_path() / ("korvane-switch-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    korvane_core::params::Params strings;
    strings.values = korvane_test::default_sound();
    korvane_core::params::Params piano = strings;
    piano.values[*korvane_core::params::Params::index("engine")] = 1;
    const korvane::EngineSpec spec{.quality = static_cast<korvane::Quality>(state.range(0))};

    for (auto _ : state) {
        auto mix = std::make_unique<LayerMix>(RATE);
        mix->set(0, *spec.build(strings, RATE), {0.0f, 0.0f, 0xffff, 0});
        (void)mix->pieces();
        korvane_test::SwitchingHost host(*mix);
        double ms[2][2] = {};  // [first, hundredth][to piano, to strings]
        for (int s = 0; s < SWITCHES; ++s) {
            const bool to_piano = s % 2 == 0;
            const auto began = Clock::now();
            auto in = mix->prepare(std::move(*spec.build(to_piano ? piano : strings, RATE)));
            host.switch_to(in);
            const double spent = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
            if (s < 2) ms[0][to_piano ? 0 : 1] = spent;
            if (s >= SWITCHES - 2) ms[1][to_piano ? 0 : 1] = spent;
            host.render(HALF_SECOND);
        }
        // The last tails ring out (6 s at most), then the housekeeping has a moment.
        host.render(14 * HALF_SECOND);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.counters["rss_mb"] = static_cast<double>(korvane_test::status_field("VmRSS")) / 1024.0;
        state.counters["heap_mb"] = static_cast<double>(korvane_test::heap_in_use()) / (1 << 20);
        state.counters["live_mb"] = static_cast<double>(korvane_test::live_bytes()) / (1 << 20);
        state.counters["render_faults"] = static_cast<double>(host.faults());
        state.counters["threads"] = static_cast<double>(korvane_test::status_field("Threads"));
        state.counters["render_frees"] = static_cast<double>(host.stop());
        state.counters["first_s2p_ms"] = ms[0][0];
        state.counters["first_p2s_ms"] = ms[0][1];
        state.counters["last_s2p_ms"] = ms[1][0];
        state.counters["last_p2s_ms"] = ms[1][1];
    }
    std::filesystem::remove_all(cache);
}
BENCHMARK(SoundSwitches)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
