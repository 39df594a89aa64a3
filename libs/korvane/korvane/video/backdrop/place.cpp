/*
 * Paints a background photo into a band of rows of a video frame. `place` opens the file and hands
 * it to `place_opened`, which turns it upright, scales and crops it to cover the band, lays it
 * over the background colour, then blurs and dims as asked. From the compositing on, the work is
 * done in the frame's own bytes, limited to the band. Sizes that don't fit go to `fatal`, whereas
 * an unusable picture comes back as a message.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "korvane/video/backdrop/backdrop.hpp"
#include "korvane/video/draw/rounding.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "platform/picture/transform.hpp"

namespace korvane::video::backdrop {

// Keeps a running sum per channel: each step adds the pixel entering the window and takes off the
// one leaving, so the cost per pixel doesn't grow with `radius`.
void blur(std::span<std::uint8_t> pixels, std::size_t count, std::size_t lines, std::size_t line_step,
          std::size_t pixel_step, std::size_t radius) {
    if (count == 0 || lines == 0) return;
    // The left side is where the last pixel of the last line ends. Both counts are above zero by
    // now, so the subtractions can't wrap.
    if ((lines - 1) * line_step + (count - 1) * pixel_step + 3 > pixels.size())
        korvane_base::fatal("blur: the lines reach past the pixels");
    std::vector<std::uint8_t> scratch(count * 3);
    const auto at = [&](std::int64_t i) {
        return &scratch[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(count) - 1)) * 3];
    };
    const auto r = static_cast<std::int64_t>(radius);
    const std::uint32_t width = static_cast<std::uint32_t>(2 * radius + 1);
    for (std::size_t line = 0; line < lines; ++line) {
        std::uint8_t* base = pixels.data() + line * line_step;
        // The output overwrites the line, but pixels leaving the window are still needed with
        // their old values, hence the copy.
        for (std::size_t i = 0; i < count; ++i) std::memcpy(&scratch[i * 3], base + i * pixel_step, 3);
        std::uint32_t sum[3] = {0, 0, 0};
        // The first window hangs over the edge, and clamping repeats the first pixel there: with
        // radius 2 it counts three times.
        for (std::int64_t k = -r; k <= r; ++k)
            for (int c = 0; c < 3; ++c) sum[c] += at(k)[c];
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t* p = base + i * pixel_step;
            // Adding `radius`, half of the odd `width` rounded down, rounds to nearest: radius 2
            // and a sum of 13 give (2 + 13) / 5 = 3 for 2.6.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>((radius + sum[c]) / width);
            const std::uint8_t* in = at(static_cast<std::int64_t>(i) + r + 1);
            const std::uint8_t* out = at(static_cast<std::int64_t>(i) - r);
            for (int c = 0; c < 3; ++c) sum[c] = sum[c] + in[c] - out[c];
        }
    }
}

void over_background(const platform::picture::Rgba& premultiplied, draw::Colour bg, std::span<std::uint8_t> out) {
    const std::size_t n = std::size_t{premultiplied.width} * premultiplied.height;
    if (out.size() != n * 3) korvane_base::fatal("over_background: the sizes do not match");
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* px = &premultiplied.pixels[i * 4];
        // The colour bytes already carry their alpha, so only the background is weighted. With
        // alpha 128, a colour byte of 128 and a background of 200, (127 * 200 + 127) / 255 = 100,
        // and the sum is 228.
        const unsigned clear = 255u - px[3];
        out[i * 3] = static_cast<std::uint8_t>(std::min(255u, (clear * bg.r + 127) / 255 + px[0]));
        out[i * 3 + 1] = static_cast<std::uint8_t>(std::min(255u, (clear * bg.g + 127) / 255 + px[1]));
        out[i * 3 + 2] = static_cast<std::uint8_t>(std::min(255u, (clear * bg.b + 127) / 255 + px[2]));
    }
}

void place_opened(const Opened& opened, float position, Look look, Region region, draw::Picture& frame) {
    using draw::round_away;
    const std::uint32_t W = frame.width;
    if (region.bottom <= region.top || region.bottom > frame.height || W == 0)
        korvane_base::fatal("place: the region lies outside the frame");
    const std::uint32_t H = region.bottom - region.top;

    platform::picture::Rgba shown = platform::picture::upright(opened.image, opened.orientation);
    // Premultiplying before scaling keeps the colour of transparent pixels from bleeding into
    // their neighbours, and `over_background` expects this form.
    platform::picture::premultiply(shown);
    const double ow = shown.width, oh = shown.height;
    // The larger ratio covers the region. A 4000 by 3000 photo in 1920 by 800 takes 0.48, giving
    // 1920 by 1440; position 0.5 then crops from y = 320.
    const double s = std::max(W / ow, H / oh);
    // The max keeps rounding from leaving a side short of the region, where the unsigned `sw - W`
    // or `sh - H` would wrap.
    const auto sw = std::max(W, korvane_base::saturating_cast<std::uint32_t>(round_away(ow * s)));
    const auto sh = std::max(H, korvane_base::saturating_cast<std::uint32_t>(round_away(oh * s)));
    const double p = std::clamp(static_cast<double>(position), 0.0, 1.0);  // NaN stays NaN and reads as 0 below
    const auto x = korvane_base::saturating_cast<std::uint32_t>(round_away((sw - W) * p));
    const auto y = korvane_base::saturating_cast<std::uint32_t>(round_away((sh - H) * p));
    const auto window = platform::picture::scale_window(shown, sw, sh, x, y, W, H);

    const draw::Colour bg = region.background;
    std::uint8_t* out = frame.pixels.data() + std::size_t{region.top} * W * 3;
    const std::span<std::uint8_t> layer(out, std::size_t{W} * H * 3);
    over_background(window, bg, layer);
    if (look == Look::Blurred) {
        // A 1920 by 800 region gets radius 30; the minimum of 2 applies while the longer side is
        // under 192.
        const std::size_t radius = std::max<std::size_t>(2, std::max(W, H) / 64);
        for (int pass = 0; pass < 3; ++pass) {
            blur(layer, W, H, std::size_t{W} * 3, 3, radius);
            blur(layer, H, W, 3, std::size_t{W} * 3, radius);
        }
    }
    if (look == Look::Dimmed || look == Look::Blurred) {
        const std::uint8_t b[3] = {bg.r, bg.g, bg.b};
        // The band starts on a whole pixel, so i % 3 is the channel. A byte of 100 over a
        // background of 31 becomes (100 + 31 + 1) / 2 = 66.
        for (std::size_t i = 0; i < layer.size(); ++i)
            layer[i] = static_cast<std::uint8_t>((unsigned{layer[i]} + b[i % 3] + 1) / 2);  // halves away from zero
    }
}

std::expected<void, std::string> place(const std::filesystem::path& path, float position, Look look, Region region,
                                       draw::Picture& frame, const NetworkQuery& query) {
    auto opened = open(path, query);
    if (!opened) return std::unexpected(std::move(opened.error()));
    place_opened(*opened, position, look, region, frame);
    return {};
}

}  // namespace korvane::video::backdrop
