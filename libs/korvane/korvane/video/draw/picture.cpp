/*
 * Makes pictures of one colour and fills round-cornered rectangles in them, both by way of
 * `fill_pixels`. Shapes are clipped to the picture row by row before a byte is written.
 */
#include "korvane/video/draw/picture.hpp"

#include <algorithm>
#include <cmath>

#include "korvane/video/draw/rounding.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane::video::draw {

Picture::Picture(std::uint32_t w, std::uint32_t h, Colour colour) {
    // Returning before any member is set keeps the buffer and both sizes at zero together.
    if (w == 0 || h == 0) return;
    width = w;
    height = h;
    pixels.resize(std::size_t{w} * h * 3);
    fill_pixels(pixels.data(), std::size_t{w} * h, colour);
}

void Picture::rounded(double x0, double y0, double x1, double y1, double radius, Colour colour) noexcept {
    using korvane_base::saturating_cast;
    // Saturating keeps huge coordinates within the integer's range.
    const auto ix0 = saturating_cast<std::int64_t>(round_even(x0));
    const auto iy0 = saturating_cast<std::int64_t>(round_even(y0));
    const auto ix1 = saturating_cast<std::int64_t>(round_even(x1));
    const auto iy1 = saturating_cast<std::int64_t>(round_even(y1));
    if (iy1 < iy0 || ix1 < ix0) return;
    const std::int64_t n = iy1 - iy0 + 1;
    const double r = std::min({radius, static_cast<double>(ix1 - ix0 + 1) / 2.0, static_cast<double>(n) / 2.0});
    const std::int64_t first = std::max<std::int64_t>(iy0, 0);
    const std::int64_t last = std::min<std::int64_t>(iy1, std::int64_t{height} - 1);
    for (std::int64_t row = first; row <= last; ++row) {
        const std::int64_t j = row - iy0;
        // Measured from the row's middle to the nearer end, so top and bottom corners mirror each
        // other. With r = 6 the first row has d = 0.5 and an inset of 6 - sqrt(36 - 30.25) = 3.6,
        // rounded to 4.
        const double d = static_cast<double>(std::min(j, n - 1 - j)) + 0.5;
        std::int64_t inset = 0;
        if (r > d) inset = saturating_cast<std::int64_t>(round_even(r - std::sqrt(std::max(0.0, r * r - (r - d) * (r - d)))));
        const std::int64_t from = std::max<std::int64_t>(ix0 + inset, 0);
        const std::int64_t to = std::min<std::int64_t>(ix1 - inset, std::int64_t{width} - 1);
        // Without this, a row wholly outside the picture would give a wrapped, enormous count.
        if (from > to) continue;
        fill_pixels(pixels.data() + (static_cast<std::size_t>(row) * width + static_cast<std::size_t>(from)) * 3,
                    static_cast<std::size_t>(to - from + 1), colour);
    }
}

}  // namespace korvane::video::draw
