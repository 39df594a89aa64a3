#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace korvane_tools::pictures {

// A PNG file of 8-bit pixels, rows from the top: 3 bytes a pixel for RGB, 4 for RGBA.
std::string png_file(std::uint32_t width, std::uint32_t height, bool alpha, const std::vector<std::uint8_t>& pixels);

}  // namespace korvane_tools::pictures
