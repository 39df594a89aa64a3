#pragma once
#include <cstdint>
#include <vector>

namespace platform::picture {

// A decoded picture: 8-bit R, G, B, A a pixel, rows from the top, one straight after the other.
// Alpha is straight (colours not multiplied by it) unless a function says otherwise.
struct Rgba {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width × height × 4 bytes

    friend bool operator==(const Rgba&, const Rgba&) = default;
};

}  // namespace platform::picture
