#pragma once
#include <cmath>

namespace korvane::video::draw {

// The painter's two roundings, kept apart on purpose: positions and blend factors go to the
// nearest integer with ties to even; text pens, scaled picture sizes, crop offsets and colour
// conversions round halves away from zero.
inline double round_even(double x) noexcept { return std::nearbyint(x); }  // the default mode: ties to even
inline double round_away(double x) noexcept { return std::round(x); }

}  // namespace korvane::video::draw
