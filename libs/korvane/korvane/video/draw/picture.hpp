#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// `count` pixels from `at` set to `colour`, eight pixels (three 8-byte words) at a time rather
// than a store per byte, the last bytes one by one. Inline, so that a caller filling row after
// row makes the words once. Allocates nothing.
inline void fill_pixels(std::uint8_t* at, std::size_t count, Colour colour) noexcept {
    std::array<std::uint8_t, 24> pattern{};
    for (std::size_t i = 0; i < 24; i += 3) {
        pattern[i] = colour.r;
        pattern[i + 1] = colour.g;
        pattern[i + 2] = colour.b;
    }
    std::array<std::uint64_t, 3> words{};
    std::memcpy(words.data(), pattern.data(), 24);
    const std::size_t bytes = count * 3;
    std::size_t i = 0;
    for (; i + 24 <= bytes; i += 24) {
        std::memcpy(at + i, &words[0], 8);
        std::memcpy(at + i + 8, &words[1], 8);
        std::memcpy(at + i + 16, &words[2], 8);
    }
    for (std::size_t k = 0; i < bytes; ++i, ++k) at[i] = pattern[k];
}

}  // namespace korvane::video::draw
