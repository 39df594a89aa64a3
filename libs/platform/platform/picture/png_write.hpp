#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace platform::picture {

// A PNG file of 8-bit pixels with `channels` bytes each (3: RGB, 4: straight RGBA), rows from
// the top. Empty when the library refuses. For tests and demonstrations.
std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, int channels,
                                     std::span<const std::uint8_t> pixels);

}  // namespace platform::picture
