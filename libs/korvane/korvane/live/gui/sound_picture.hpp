#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/picture/image.hpp"

// The product's picture in the sound area: which PNG files it takes and how a picture too large
// for the painter is made smaller. Pure; decoding and shrinking allocate the picture. Any thread.
namespace korvane::live::gui {

// A picture ready to draw: its size in pixels and the painter's texture (null without one).
struct SoundPicture {
    float width = 0, height = 0;
    std::shared_ptr<void> texture;
};

// The picture of a PNG file of 8-bit RGB or RGBA pixels, at most `max_side` pixels a side (taken
// as at least 256); none for any other kind of file or a file that does not decode.
std::optional<platform::picture::Rgba> sound_picture(std::span<const std::uint8_t> png, std::uint32_t max_side);

// The smallest whole factor by which a picture's sides both fit in `max_side`.
std::uint32_t shrink_factor(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);
// The picture `k` times smaller: each pixel the mean of a k × k block (a block cut by the right
// or bottom edge is left out).
platform::picture::Rgba shrink(const platform::picture::Rgba& picture, std::uint32_t k);

}  // namespace korvane::live::gui
