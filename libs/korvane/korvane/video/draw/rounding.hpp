#pragma once
#include <cmath>
#include <cstdint>

namespace korvane::video::draw {

// The painter's two roundings, kept apart on purpose: positions and blend factors go to the
// nearest integer with ties to even; text pens, scaled picture sizes, crop offsets and colour
// conversions round halves away from zero.
inline double round_even(double x) noexcept { return std::nearbyint(x); }  // the default mode: ties to even
inline double round_away(double x) noexcept { return std::round(x); }

// `over` laid on `under` with weight a of 255, rounded to the nearest byte.
inline std::uint8_t mix_255(unsigned a, std::uint8_t over, std::uint8_t under) noexcept {
    return static_cast<std::uint8_t>((a * over + (255 - a) * under + 127) / 255);
}

}  // namespace korvane::video::draw
