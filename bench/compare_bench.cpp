// What the compare command costs: the clip engine's block on the player's engine thread (its
// budget is a small share of the 21 ms a 1024-frame block lasts), the A-weighted level of a
// 22-second version, bringing a version to the output's rate while a piece loads, and drawing the
// screen (built, compared with the last drawing, written), which the loop does every 50 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "korvane/clips/a_weighted.hpp"
#include "korvane/clips/clip_control.hpp"
#include "korvane/clips/clip_engine.hpp"
#include "korvane/compare/screen.hpp"
#include "korvane_core/audio/resample.hpp"
#include "platform/term/terminal.hpp"
#include "support/noise.hpp"

namespace {

using korvane::clips::Clip;

Clip noise_clip(std::size_t frames, std::uint64_t seed) {
    return {korvane_test::noise(frames, seed), korvane_test::noise(frames, seed + 1)};
}

// One 1024-frame block of a piece of ten-second versions. Crossfading: every block starts a new
// switch, so each one renders 480 faded frames (the worst a listener's keys can cause).
void clip_engine_block(benchmark::State& state) {
    const auto versions = static_cast<std::size_t>(state.range(0));
    const bool crossfading = state.range(1) != 0;
    std::vector<Clip> clips;
    for (std::size_t v = 0; v < versions; ++v) clips.push_back(noise_clip(480000, v));
    korvane::clips::ClipControl control(480000, 24000);
    korvane::clips::ClipEngine engine(std::move(clips), control.cells(), 24000);
    std::vector<float> left(1024), right(1024);
    std::size_t block = 0;
    for (auto _ : state) {
        if (crossfading) control.select(++block % versions);
        engine.process(left, right);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    state.SetLabel(crossfading ? "crossfading" : "steady");
}
BENCHMARK(clip_engine_block)->ArgsProduct({{3, 9}, {0, 1}})->Unit(benchmark::kMicrosecond);

// 1,048,576 frames is the longest clip measured in one transform; the prime 1,048,573 takes the
// library's slowest path for a length that size.
void a_weighted_level(benchmark::State& state) {
    const Clip clip = noise_clip(static_cast<std::size_t>(state.range(0)), 3);
    for (auto _ : state) benchmark::DoNotOptimize(korvane::clips::a_weighted_db(clip, 48000.0));
}
BENCHMARK(a_weighted_level)->Arg(1048576)->Arg(1048573)->Unit(benchmark::kMillisecond);

// Ten seconds of a 44.1 kHz file brought to 48 kHz; the rate counts output frames.
void resample_to_output(benchmark::State& state) {
    const auto interleaved = korvane_test::noise(2 * 441000, 5);
    std::size_t frames = 0;
    for (auto _ : state) {
        const auto out = korvane_core::audio::resample(interleaved, 44100, 48000.0);
        frames += out.left.size();
        benchmark::DoNotOptimize(out.left.data());
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(resample_to_output)->Unit(benchmark::kMillisecond);

// One drawing of a 200 x 50 screen of four pieces and four versions, the position moving a
// column each turn, written to /dev/null: the layout, the diff and the bytes.
void draw_screen(benchmark::State& state) {
    using namespace korvane::compare;
    Set set{"Nocturne", {}, {}};
    for (int v = 1; v <= 4; ++v) set.versions.push_back({std::to_string(v) + " warm_room", "renders/Nocturne.wav"});
    std::vector<Overview> overviews(4);
    for (std::size_t v = 0; v < overviews.size(); ++v)
        for (std::size_t i = 0; i < OVERVIEW_COLUMNS; ++i)
            overviews[v][i] = 0.5f + 0.4f * static_cast<float>(((i * 7 + v * 3) % 11)) / 11.0f;
    const std::vector<double> levels{-1.5, 2.0, 0.0, -3.0};
    ScreenState s;
    s.output = "test output";
    s.pieces = {"Nocturne", "Etude", "Prelude", "Waltz"};
    s.set = &set;
    s.levels = levels;
    s.overviews = overviews;
    s.length = 48000 * 180;
    s.origin = 48000 * 30;
    s.status = "marked: Nocturne  at 0:30.0  (heard: 2 warm_room)";
    const int null = open("/dev/null", O_WRONLY);
    platform::term::Terminal terminal(null, null);
    platform::term::Screen screen(terminal);
    const platform::term::Size size{200, 50};
    std::uint64_t turn = 0;
    for (auto _ : state) {
        s.position = (++turn * 48000) % s.length;
        const Drawn d = draw(s, CellRect{0, 0, size.columns, size.rows});
        benchmark::DoNotOptimize(screen.draw(d.lines, size));
    }
    close(null);
}
BENCHMARK(draw_screen)->Unit(benchmark::kMicrosecond);

}  // namespace
