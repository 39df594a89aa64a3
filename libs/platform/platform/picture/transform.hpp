#pragma once
#include <cstdint>

#include "platform/picture/image.hpp"

namespace platform::picture {

// The picture as it should be shown for its EXIF orientation (2 mirrored, 3 turned half round,
// 4 upside down, 5 transposed, 6 turned a quarter clockwise to stand upright, 7 transversed,
// 8 a quarter anticlockwise); any other value gives a copy. Exact: pixels are only moved.
Rgba upright(const Rgba& stored, std::uint16_t orientation);

// Multiplies each colour by its pixel's alpha (rounded half away from zero), in place, so that
// scaling does not bleed the colour of invisible pixels into visible ones.
void premultiply(Rgba& image);

// The window of `width` × `height` pixels at (x, y) of the premultiplied picture scaled to
// `scaled_width` × `scaled_height`: a separable Keys cubic (a = -0.5), widened by the scale when
// shrinking so that every source pixel counts, computed in floats in a fixed order, rounded
// half away from zero. The same pixels as scaling the whole picture and cutting the window
// out, for the cost of the window only. The window must lie inside the scaled size.
Rgba scale_window(const Rgba& source, std::uint32_t scaled_width, std::uint32_t scaled_height, std::uint32_t x,
                  std::uint32_t y, std::uint32_t width, std::uint32_t height);

}  // namespace platform::picture
