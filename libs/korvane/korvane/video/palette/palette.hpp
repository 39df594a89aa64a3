#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "korvane/video/draw/picture.hpp"

// The note colour that belongs to a photo: the picture measured in CIE L*a*b* (D65), similar
// colours grouped, the groups clustered by a deterministic k-means, and the most telling vivid
// cluster brought to a lightness and saturation that read well over every theme. Pure functions
// on the caller's thread (the window's, an OSC worker's, the tool's); they allocate their tables.
namespace korvane::video::palette {

struct Lab {
    double l = 0, a = 0, b = 0;
};

// The mean colour of the sampled pixels sharing a 15-bit colour key, and how many they are.
struct Group {
    Lab lab;
    std::uint32_t count = 0;
};

// The groups of RGB pixels (3 bytes each), every s-th pixel sampled with s = max(1, bytes / 360000),
// largest first (equal counts: darker first). Also gives how many pixels were sampled.
std::vector<Group> groups(std::span<const std::uint8_t> rgb, std::size_t* sampled = nullptr);

// The photo's vivid colour; a muted blue-grey (137, 146, 153) when it has none.
draw::Colour vivid(std::span<const std::uint8_t> rgb);

// L*a*b* back to 8-bit sRGB; nothing when the colour lies outside sRGB.
std::optional<draw::Colour> rgb(double l, double a, double b);

}  // namespace korvane::video::palette
