// A band of four amp sounds, two minutes long, through the whole band render (engines, renders,
// the shared limiter, the files): wall seconds with the parts rendered side by side, one after
// another, and each part alone. Side by side on four processors the band should take little more
// than its longest part; run it as `taskset -c 0-3 band_render_bench`.
//
// The same band at three minutes through the built tool, in a child process of its own: the peak
// resident memory above the engines' own (a band of the song's first bar alone) per stereo frame
// of the band. Each part's take is 8 bytes a frame; what the band render holds beyond the four
// takes shows above 32.
#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvane/cli/render.hpp"
#include "korvane/cli/render_band.hpp"
#include "korvane/product/product.hpp"
#include "flac_frames.hpp"
#include "quiet_run.hpp"
#include "support/built_paths.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

// Named, not anonymous: the build that only checks the benchmarks compiles several into one unit.
namespace band_render_bench {

namespace fs = std::filesystem;

// `bars` two-second bars at 120 beats a minute (960 ticks a second): power chords in eighths on
// channel 1, a lead line in sixteenths on 2, low notes in quarters on 3, open chords in halves on 4.
void write_band_song(const fs::path& path, int bars = 60) {
    struct Note {
        std::uint32_t at, end;
        std::uint8_t channel, key, velocity;
    };
    std::vector<Note> notes;
    const auto add = [&](int channel, double start, double length, int key, int velocity) {
        notes.push_back({static_cast<std::uint32_t>(start * 960), static_cast<std::uint32_t>((start + length) * 960),
                         static_cast<std::uint8_t>(channel), static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity)});
    };
    const int roots[] = {40, 45, 43, 38};
    const int line[] = {0, 3, 5, 7, 10, 12, 10, 7};
    for (int bar = 0; bar < bars; ++bar) {
        const int r = roots[bar % 4];
        const double t0 = bar * 2.0;
        for (int i = 0; i < 8; ++i)
            for (int k : {r, r + 7, r + 12}) add(0, t0 + i * 0.25, 0.22, k, 100 + (i % 2) * 20);
        for (int i = 0; i < 16; ++i) add(1, t0 + i * 0.125, 0.12, r + 24 + line[i % 8], 90 + (i * 7) % 30);
        for (int i = 0; i < 4; ++i) add(2, t0 + i * 0.5, 0.45, r, 110);
        for (int i = 0; i < 2; ++i)
            for (int k : {r + 12, r + 16, r + 19, r + 24}) add(3, t0 + i * 1.0, 0.95, k, 80);
    }
    struct Event {
        std::uint32_t at;
        bool on;
        const Note* note;
    };
    std::vector<Event> events;
    for (const auto& n : notes) {
        events.push_back({n.at, true, &n});
        events.push_back({n.end, false, &n});
    }
    // Note-offs before note-ons at the same tick.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at != b.at ? a.at < b.at : !a.on && b.on; });
    korvane_test::MidiTrack track;
    std::uint32_t last = 0;
    for (const auto& e : events) {
        if (e.on) track.note_on(e.at - last, e.note->channel, e.note->key, e.note->velocity);
        else track.note_off(e.at - last, e.note->channel, e.note->key);
        last = e.at;
    }
    track.end();
    const auto bytes = korvane_test::midi_file(0, 480, {track});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const char* const SOUNDS[] = {"Arena Lights", "Vevedadezad", "Iron Foundry", "Golden Hour"};

korvane::RenderArgs band_args(const fs::path& folder, const std::vector<std::uint8_t>& channels) {
    korvane::RenderArgs args;
    args.input = folder / "band.mid";
    const float levels[] = {-3, -6, -3, -9};
    for (const auto ch : channels) {
        args.band_part.push_back({folder / ("part" + std::to_string(ch) + ".flac"), levels[ch - 1], ch});
        args.part_preset.push_back({ch, SOUNDS[ch - 1]});
    }
    return args;
}

double wall_seconds(const korvane::RenderArgs& args, std::size_t threads, benchmark::State& state) {
    const auto start = std::chrono::steady_clock::now();
    const auto outcome = korvane::run_band(args, threads);
    if (!outcome) state.SkipWithError(outcome.error().message.c_str());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BandOfFourAmps(benchmark::State& state) {
    korvane::product::set_current(korvane::product::GUITAR);
    korvane_test::TempFolder folder("band-render-bench");
    write_band_song(folder.path() / "band.mid");
    const std::size_t processors = std::max(std::thread::hardware_concurrency(), 1u);
    // Warms what the engines measure once and keep (cabinet responses, trims), as a user's second
    // render finds them.
    korvane_test::MidiTrack chord;
    for (std::uint8_t ch = 0; ch < 4; ++ch) chord.note_on(0, ch, 52, 100);
    chord.note_off(96, 0, 52).end();
    const auto warm_song = korvane_test::midi_file(0, 96, {chord});
    std::ofstream(folder.path() / "warm.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(warm_song.data()), static_cast<std::streamsize>(warm_song.size()));
    auto warm = band_args(folder.path(), {1, 2, 3, 4});
    warm.input = folder.path() / "warm.mid";
    warm.max_tail = 0.1;
    wall_seconds(warm, 1, state);
    double longest = 0, serial = 0, side_by_side = 0;
    for (auto _ : state) {
        longest = 0;
        for (std::uint8_t ch = 1; ch <= 4; ++ch) longest = std::max(longest, wall_seconds(band_args(folder.path(), {ch}), 1, state));
        serial = wall_seconds(band_args(folder.path(), {1, 2, 3, 4}), 1, state);
        side_by_side = wall_seconds(band_args(folder.path(), {1, 2, 3, 4}), processors, state);
    }
    state.counters["longest_part_s"] = longest;
    state.counters["one_after_another_s"] = serial;
    state.counters["side_by_side_s"] = side_by_side;
    state.counters["side_by_side_per_longest"] = side_by_side / std::max(longest, 1e-9);
}
BENCHMARK(BM_BandOfFourAmps)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The built tool's band render of `song` into four FLAC parts in `folder`, run to its end with
// its output streams closed: its peak resident bytes from wait4, or 0 when it failed.
double band_peak_bytes(const fs::path& song, const fs::path& folder) {
    std::vector<std::string> argv{korvane_test::built::korvane_cli, "render", song.string()};
    for (int ch = 1; ch <= 4; ++ch) {
        argv.push_back("--band-part");
        argv.push_back(std::to_string(ch) + "=-3=" + (folder / ("part" + std::to_string(ch) + ".flac")).string());
        argv.push_back("--part-preset");
        argv.push_back(std::to_string(ch) + "=" + SOUNDS[ch - 1]);
    }
    const auto run = bench_support::run_quiet(argv);
    return run.ok ? run.peak_bytes : 0.0;
}

using bench_support::flac_frames;

void BM_BandPeakResident(benchmark::State& state) {
    korvane_test::TempFolder folder("band-resident-bench");
    write_band_song(folder.path() / "opening.mid", 1);
    write_band_song(folder.path() / "band.mid", 90);
    const double own = band_peak_bytes(folder.path() / "opening.mid", folder.path());
    double peak = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        peak = band_peak_bytes(folder.path() / "band.mid", folder.path());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double frames = flac_frames(folder.path() / "part1.flac");
    if (own == 0.0 || peak == 0.0 || frames == 0.0) {
        state.SkipWithError("the band render failed");
        return;
    }
    state.counters["audio_s"] = frames / 48000.0;
    state.counters["engines_MB"] = own / 1e6;
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["bytes_per_frame_above_engines"] = (peak - own) / frames;
}
BENCHMARK(BM_BandPeakResident)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

}  // namespace band_render_bench
