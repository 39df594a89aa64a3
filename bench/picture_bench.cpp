#include <benchmark/benchmark.h>

#include <vector>

#include "korvane/video/backdrop/backdrop.hpp"
#include "platform/picture/transform.hpp"

namespace {

using korvane::video::backdrop::Opened;

// A 4000 × 3000 photo of smooth colour ramps, opaque.
Opened photo() {
    Opened p{{4000, 3000, std::vector<std::uint8_t>(4000ull * 3000 * 4)}, 1};
    for (std::size_t i = 0; i < p.image.pixels.size(); i += 4) {
        const std::size_t x = (i / 4) % 4000, y = (i / 4) / 4000;
        p.image.pixels[i] = static_cast<std::uint8_t>(x / 16);
        p.image.pixels[i + 1] = static_cast<std::uint8_t>(y / 12);
        p.image.pixels[i + 2] = static_cast<std::uint8_t>((x + y) / 28);
        p.image.pixels[i + 3] = 255;
    }
    return p;
}

// The scaler alone: the vertical shape's window of a 4000 × 3000 photo (1584 × 1188 scaled).
void BM_ScaleWindow4000x3000(benchmark::State& state) {
    const Opened p = photo();
    for (auto _ : state) {
        auto window = platform::picture::scale_window(p.image, 1584, 1188, 252, 0, 1080, 1188);
        benchmark::DoNotOptimize(window);
    }
}
BENCHMARK(BM_ScaleWindow4000x3000)->Unit(benchmark::kMillisecond);

// Three passes of the radius-18 box blur over the vertical shape's backdrop, rows then columns.
void BM_Blur1080x1188(benchmark::State& state) {
    std::vector<std::uint8_t> px(1080 * 1188 * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
    for (auto _ : state) {
        for (int pass = 0; pass < 3; ++pass) {
            korvane::video::backdrop::blur(px, 1080, 1188, 1080 * 3, 3, 18);
            korvane::video::backdrop::blur(px, 1188, 1080, 3, 1080 * 3, 18);
        }
        benchmark::DoNotOptimize(px.data());
    }
}
BENCHMARK(BM_Blur1080x1188)->Unit(benchmark::kMillisecond);

// Placing a decoded 4000 × 3000 photo in the vertical frame: upright, premultiply, scale,
// composite, blur and dim.
void BM_PlaceBlurredPhoto(benchmark::State& state) {
    const Opened p = photo();
    korvane::video::draw::Picture frame(1080, 1920, {20, 20, 24});
    for (auto _ : state) {
        korvane::video::backdrop::place_opened(p, 0.5f, korvane::video::backdrop::Look::Blurred,
                                               {312, 1500, {20, 20, 24}}, frame);
        benchmark::DoNotOptimize(frame.pixels.data());
    }
}
BENCHMARK(BM_PlaceBlurredPhoto)->Unit(benchmark::kMillisecond);

}  // namespace
