/*
 * Times the picture side of making a video: converting a painted frame to NV12, encoding 360
 * frames beside ffmpeg, running a whole job from MIDI file to finished video, and picking colours
 * from a photo-like image. The conversion and encoding benchmarks share one painted song, and the
 * encoder's frames are painted once and kept for the rest of the run. Input is prepared outside
 * the timed loops, and files go to temporary folders.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "korvane/sound/sound_args.hpp"
#include "korvane/video/draw/painter.hpp"
#include "korvane/video/make/job.hpp"
#include "korvane/video/mf/nv12.hpp"
#include "korvane/video/mf/writer.hpp"
#include "korvane/video/palette/palette.hpp"
#include "support/midi_writer.hpp"
#include "support/noise.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane::video;

// A song with a chord every half second across the keyboard, so every frame has notes falling.
song::Song busy_song(double seconds) {
    // For 20 seconds this gives 40 chords, 160 notes in all. Pitches wrap within 36 to 95, the
    // first chord being 36, 41, 46 and 51, and each note lasts 0.8 s, so it overlaps the next
    // chord by 0.3 s.
    song::Song s;
    for (int i = 0; i * 0.5 < seconds; ++i)
        for (int k = 0; k < 4; ++k)
            s.notes.push_back({i * 0.5, i * 0.5 + 0.8, static_cast<std::uint8_t>(36 + (i * 7 + k * 5) % 60),
                               static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(60 + k * 15)});
    s.seconds = seconds;
    return s;
}

draw::Painter painter() {
    draw::Look look;
    look.title = "Blue Harbour";
    look.second_line = "Live at home";
    look.tag = "Made with Korvane";
    return std::move(*draw::Painter::build(busy_song(20.0), look));
}

// The first 90 frames of the song (3 s), as NV12.
const std::vector<std::vector<std::uint8_t>>& frames() {
    // Painted on the first call only; later calls return the same vectors, so the encoder loop
    // pays for no painting.
    static const std::vector<std::vector<std::uint8_t>> out = [] {
        const auto p = painter();
        draw::Picture frame(p.width(), p.height(), {});
        std::vector<std::vector<std::uint8_t>> v;
        for (int j = 0; j < 90; ++j) {
            p.scene(2.0 + j / 30.0, frame);
            // NV12 takes one and a half bytes a pixel, half of the three in the picture: 1080 ×
            // 1920 pixels need 3110400 bytes.
            v.emplace_back(frame.pixels.size() / 2);
            mf::nv12(frame, v.back());
        }
        return v;
    }();
    return out;
}

void BM_Nv12(benchmark::State& state) {
    const auto p = painter();
    draw::Picture frame(p.width(), p.height(), {});
    p.scene(5.0, frame);
    std::vector<std::uint8_t> out(frame.pixels.size() / 2);
    for (auto _ : state) {
        if (state.range(0) == 1) mf::nv12(frame, out);
        else mf::nv12_portable(frame, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(state.range(0) == 1 ? "AVX2 where the processor has it" : "portable");
}
BENCHMARK(BM_Nv12)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 360 frames (the 90 repeated four times) through our writer, then through ffmpeg's own command
// line on the same frames with the same settings; the argument is the encoder's threads (0: one
// a core). Counters: frames a second of each and the ratio of our time to ffmpeg's.
void BM_Encode360AgainstFfmpeg(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const korvane_test::TempFolder tmp("encode-bench");
    const fs::path raw = tmp.path() / "frames.nv12";
    {
        // The inner scope closes the stream, so all the frames are in the file before ffmpeg opens
        // it.
        std::ofstream out(raw, std::ios::binary);
        for (const auto& f : frames()) out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    // hardware_concurrency may answer 0 when it cannot tell, hence the floor of one. Only ffmpeg
    // gets this number; our writer is given the argument itself, 0 included.
    const unsigned cores = threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : static_cast<unsigned>(threads);
    // A stream loop of 3 plays the 90 frames once and then three times more, which matches the 360
    // pictures our writer gets. The quotes keep a path with spaces whole in the shell.
    const std::string command = fmt::format(
        "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 1080x1920 -r 30 -stream_loop 3 -i '{}' -c:v libx264 -profile:v "
        "high -b:v 8M -g 60 -bf 0 -sc_threshold 0 -threads {} -an -use_editlist 0 '{}'",
        raw.string(), cores, (tmp.path() / "ffmpeg.mp4").string());
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        auto writer = mf::open_mp4(tmp.path() / "ours.mp4", 1080, 1920, {false, threads});
        if (!writer) {
            state.SkipWithError(writer.error().c_str());
            return;
        }
        for (int j = 0; j < 360; ++j) {
            if (auto r = (*writer)->picture(frames()[static_cast<std::size_t>(j % 90)], j); !r) {
                state.SkipWithError(r.error().c_str());
                return;
            }
        }
        // Finishing is inside our timed span, as ffmpeg's time also runs until its file is
        // complete.
        if (auto r = (*writer)->finish(); !r) {
            state.SkipWithError(r.error().c_str());
            return;
        }
        const auto t1 = std::chrono::steady_clock::now();
        // Waits for ffmpeg to exit, so its time includes starting the process and reading the
        // frames from the file, while ours come from memory.
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const auto t2 = std::chrono::steady_clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        theirs += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    // Both times are sums over the iterations, so the frames are multiplied too: two iterations
    // make 720. A time ratio below 1 means our writer took less time.
    state.counters["ours_fps"] = 360 * n / ours;
    state.counters["ffmpeg_fps"] = 360 * n / theirs;
    state.counters["time_ratio"] = ours / theirs;
}
// Wall time is used because the work is spread over other threads and a child process, which the
// benchmark thread's CPU time would miss.
BENCHMARK(BM_Encode360AgainstFfmpeg)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// The whole job for a 10 s song with the end card in the default sound: reading, sound,
// painting, encoding on every core, the index move and the rename.
void BM_WholeJob(benchmark::State& state) {
    const korvane_test::TempFolder tmp("job-bench");
    korvane_test::MidiTrack t;
    // At 960 ticks a second a note starts every half second and sounds for a quarter; the last
    // ends at tick 9360, or 9.75 s.
    for (int i = 0; i < 20; ++i) t.note_on(i == 0 ? 0 : 240, 0, static_cast<std::uint8_t>(45 + i % 12), 96).note_off(240, 0, static_cast<std::uint8_t>(45 + i % 12));
    t.end();
    const auto bytes = korvane_test::midi_file(0, 480, {t});
    // The unnamed stream closes at the end of this statement, so the song is complete on disk
    // before the job reads it.
    std::ofstream(tmp.path() / "song.mid", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const korvane::SoundArgs sound;
    const auto values = sound.player_params();
    double frames = 0;
    for (auto _ : state) {
        // Built anew for each iteration, since the job is moved into make.
        make::Job job;
        job.midi = tmp.path() / "song.mid";
        job.folder = tmp.path() / "videos";
        job.engine = [&](double rate) { return sound.engine(*values, rate); };
        job.look.title = "Bench";
        job.hardware = false;
        make::Progress progress;
        auto made = make::make(std::move(job), progress);
        if (!made) {
            state.SkipWithError(made.error().c_str());
            return;
        }
        frames += std::round(made->seconds * 30);
        fs::remove(made->path);
    }
    // A rate counter is divided by the elapsed time, giving frames made per second of wall time.
    state.counters["fps"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeJob)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Vivid560x240(benchmark::State& state) {
    // A photo-like mixture: smooth gradients with noise on top.
    const auto noise = korvane_test::noise(560 * 240 * 3, 7);
    std::vector<std::uint8_t> rgb(560 * 240 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const std::size_t pixel = i / 3, x = pixel % 560, y = pixel / 560;
        // The channels follow i % 3: red rises with x, green with y, and blue falls with x. The
        // pixel at x 100, y 50 starts from 40, 45 and 225 before the noise.
        const double base = i % 3 == 0 ? x * 0.4 : i % 3 == 1 ? y * 0.9 : 255 - x * 0.3;
        // The clamp must come before the cast, as converting a double outside the byte's range is
        // undefined.
        rgb[i] = static_cast<std::uint8_t>(std::clamp(base + noise[i] * 40.0, 0.0, 255.0));
    }
    for (auto _ : state) benchmark::DoNotOptimize(palette::vivid(rgb));
}
BENCHMARK(BM_Vivid560x240)->Unit(benchmark::kMillisecond);

}  // namespace
