#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "korvane/video/draw/painter.hpp"
#include "support/picture_files.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace korvane::video::draw;

// 200 notes all in sight at t = 10 s in either shape (they start within the shorter look-ahead),
// spread over the keyboard, at mixed velocities and channels.
korvane::video::song::Song crowded() {
    korvane::video::song::Song song;
    for (int i = 0; i < 200; ++i) {
        const double start = 10.0 + i * (1.9 / 200);
        song.notes.push_back({start, start + 0.3 + (i % 5) * 0.2, static_cast<std::uint8_t>(21 + (i * 13) % 88),
                              static_cast<std::uint8_t>(i % 12), static_cast<std::uint8_t>(1 + (i * 37) % 127)});
    }
    song.upper_channels = true;
    song.seconds = 20.0;
    return song;
}

Look look_of(bool landscape) {
    Look look;
    look.title = "Blue Harbour";
    look.second_line = "Live at home";
    look.tag = "Made with Tessaly";
    look.landscape = landscape;
    return look;
}

// One frame with 200 notes in sight; the argument is 1 for the landscape shape.
void BM_Scene200Notes(benchmark::State& state) {
    const auto painter = Painter::build(crowded(), look_of(state.range(0) == 1));
    Picture frame(painter->width(), painter->height(), {});
    double t = 10.0;
    for (auto _ : state) {
        painter->scene(t, frame);
        t = t < 10.1 ? t + 1.0 / 30 : 10.0;
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}
BENCHMARK(BM_Scene200Notes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Building a painter: text, halo, icon and keyboard layers, no photo.
void BM_PainterPlain(benchmark::State& state) {
    for (auto _ : state) {
        auto painter = Painter::build(crowded(), look_of(false));
        benchmark::DoNotOptimize(painter);
    }
}
BENCHMARK(BM_PainterPlain)->Unit(benchmark::kMillisecond);

// Building a painter over a blurred 4000 × 3000 JPEG photo: decoding, scaling, blurring and the
// rest of the layers.
void BM_PainterBlurredPhoto(benchmark::State& state) {
    const korvane_test::TempFolder tmp("painter-bench");
    std::vector<std::uint8_t> rgb(4000ull * 3000 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        const std::size_t x = (i / 3) % 4000, y = (i / 3) / 4000;
        rgb[i] = static_cast<std::uint8_t>(x / 16);
        rgb[i + 1] = static_cast<std::uint8_t>(y / 12);
        rgb[i + 2] = static_cast<std::uint8_t>((x + y) / 28);
    }
    const auto jpeg = korvane_test::jpeg_of(4000, 3000, rgb);
    const auto path = tmp.path() / "photo.jpg";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    Look look = look_of(false);
    look.picture = Backdrop{path, 0.5f, korvane::video::backdrop::Look::Blurred};
    for (auto _ : state) {
        auto painter = Painter::build(crowded(), look);
        if (!painter) state.SkipWithError(painter.error().c_str());
        benchmark::DoNotOptimize(painter);
    }
}
BENCHMARK(BM_PainterBlurredPhoto)->Unit(benchmark::kMillisecond);

}  // namespace
