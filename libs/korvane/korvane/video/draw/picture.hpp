#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane::video::draw {

// An R, G, B colour.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// A frame of a video, or a layer of one: 3 bytes a pixel (R, G, B), rows from the top, one
// straight after the other; `pixels.size()` is always width × height × 3. Drawing never reaches
// outside it.
struct Picture {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    Picture() = default;
    // Every pixel `colour`; a width or height of 0 gives an empty picture.
    Picture(std::uint32_t width, std::uint32_t height, Colour colour);

    // Fills the rectangle of rows round(y0) to round(y1) and columns round(x0) to round(x1),
    // both ends included (ties to even), with its corners cut to `radius` (at most half the
    // width and half the height). Solid: no blending. Nothing when x1 < x0 or y1 < y0; what
    // lies outside the picture is skipped. Allocates nothing.
    void rounded(double x0, double y0, double x1, double y1, double radius, Colour colour) noexcept;
};

// `count` pixels from `at` set to `colour`, written as one pixel and then copied into itself in
// doubling blocks: a few block copies in place of a store per byte. Allocates nothing.
void fill_pixels(std::uint8_t* at, std::size_t count, Colour colour) noexcept;

}  // namespace korvane::video::draw
