// The main job at any length: the built tool renders songs of 30 s, 3, 10 and 30 minutes (the
// demo song played over and over) to FLAC levelled to -16 LUFS, on the default sound and on the
// piano engine, each in a child process of its own. For each it gives the processor time of all
// the child's threads per second of audio, the wall time, and the peak resident memory above
// the engine's own per stereo frame of the take (the engine's own being the peak of a render of
// the song's first notes alone). When fluidsynth and a General MIDI soundfont are installed, the
// same file rendered by fluidsynth is measured too, and the ratio of the processor times given.
//
// Run it pinned to one processor, as the figures are meant: `taskset -c 3 ./render_length_bench`.
// KORVANE_BENCH_CLI names another build of the tool to measure (an older one, say).
// The half-hour songs take minutes each: --benchmark_filter='seconds:(30|180|600)/' leaves them out.
#include <benchmark/benchmark.h>


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvane_core/midi/parse.hpp"
#include "korvane_core/midi/to_smf.hpp"
#include "flac_frames.hpp"
#include "quiet_run.hpp"
#include "support/built_paths.hpp"
#include "support/temp_folder.hpp"

// Named, not anonymous: the build that only checks the benchmarks compiles several into one unit.
namespace render_length_bench {

namespace fs = std::filesystem;

constexpr double RATE = 48000.0;

using bench_support::Measured;

// Runs a program to its end with its output streams closed; its own figures from wait4.
Measured run(const std::vector<std::string>& argv) { return bench_support::run_quiet(argv); }

std::vector<korvane_core::midi::Event> demo_events() {
    const fs::path demo = fs::path(korvane_test::built::source_dir) / "data" / "demo" / "first-light.mid";
    std::ifstream in(demo, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = korvane_core::midi::parse(bytes);
    return parsed ? parsed->events : std::vector<korvane_core::midi::Event>{};
}

// The demo played again and again, a bar's breath between, until the song lasts `seconds`; with
// `seconds` 0, the demo's first second only.
fs::path song(const fs::path& folder, double seconds) {
    const auto demo = demo_events();
    const double period = (demo.empty() ? 0.0 : demo.back().time) + 2.0;
    std::vector<korvane_core::midi::Event> events;
    if (seconds == 0.0) {
        for (const auto& e : demo)
            if (e.time < 1.0) events.push_back(e);
    } else {
        for (double offset = 0.0; offset < seconds - period * 0.5; offset += period) {
            for (auto e : demo) {
                e.time += offset;
                events.push_back(e);
            }
        }
    }
    const auto bytes = korvane_core::midi::to_smf(events);
    const fs::path path = folder / ("song-" + std::to_string(static_cast<int>(seconds)) + ".mid");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

using bench_support::flac_frames;

std::string soundfont() {
    for (const char* p : {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/default-GM.sf2"}) {
        if (fs::exists(p)) return p;
    }
    return {};
}

bool has_fluidsynth() { return std::system("command -v fluidsynth >/dev/null 2>&1") == 0; }

std::string tool_path() {
    const char* other = std::getenv("KORVANE_BENCH_CLI");
    return other != nullptr && *other != '\0' ? std::string(other) : std::string(korvane_test::built::korvane_cli);
}

std::vector<std::string> tool(const fs::path& midi, const fs::path& out, bool piano) {
    std::vector<std::string> a{tool_path(), "render", midi.string(), "-o", out.string(), "--loudness", "-16"};
    if (piano) {
        a.push_back("--set");
        a.push_back("engine=1");
    }
    return a;
}

// range(0): the song's length in seconds; range(1): 1 for the piano engine.
void BM_SongToFlac(benchmark::State& state) {
    const double seconds = static_cast<double>(state.range(0));
    const bool piano = state.range(1) != 0;
    korvane_test::TempFolder folder("render-length-bench");
    const fs::path midi = song(folder.path(), seconds);
    const fs::path opening = song(folder.path(), 0.0);
    const fs::path out = folder.path() / "out.flac";

    const Measured own = run(tool(opening, folder.path() / "opening.flac", piano));
    Measured m;
    for (auto _ : state) {
        m = run(tool(midi, out, piano));
        state.SetIterationTime(m.wall);
    }
    const double frames = flac_frames(out);
    if (!own.ok || !m.ok || frames == 0.0) {
        state.SkipWithError("the render failed");
        return;
    }
    const double audio = frames / RATE;
    state.counters["audio_s"] = audio;
    state.counters["cpu_per_audio_s"] = m.cpu / audio;
    state.counters["wall_s"] = m.wall;
    state.counters["engine_MB"] = own.peak_bytes / 1e6;
    state.counters["peak_MB"] = m.peak_bytes / 1e6;
    state.counters["bytes_per_frame_above_engine"] = (m.peak_bytes - own.peak_bytes) / frames;

    const std::string sf2 = soundfont();
    if (!piano && !sf2.empty() && has_fluidsynth()) {
        const Measured fluid = run({"fluidsynth", "-n", "-i", "-q", "-r", "48000", "-F", (folder.path() / "fluid.wav").string(),
                                    sf2, midi.string()});
        if (fluid.ok) {
            state.counters["fluid_cpu_s"] = fluid.cpu;
            state.counters["fluid_peak_MB"] = fluid.peak_bytes / 1e6;
            state.counters["cpu_vs_fluidsynth"] = m.cpu / fluid.cpu;
        }
    }
}
BENCHMARK(BM_SongToFlac)
    ->ArgNames({"seconds", "piano"})
    ->ArgsProduct({{30, 180, 600, 1800}, {0, 1}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace render_length_bench
