#pragma once
#include <cstdint>
#include <string_view>

#include "platform/picture/image.hpp"

namespace korvane::video::draw {

// A built-in icon of the end card, decoded to straight RGBA: "tessaly" (the composing
// program's) at 150 or 130 pixels square. Another name or size, or a built-in picture that
// does not decode, is a programming error and stops the program. Any thread; allocates the
// picture.
platform::picture::Rgba icon(std::string_view name, std::uint32_t size);

}  // namespace korvane::video::draw
