#pragma once
#include <span>

namespace korvane_base {

// The largest of `peak` (not NaN) and the samples' magnitudes, NaN samples left out: the peak of
// a take or a block as the renders and meters report it. Four samples at a time in the
// baseline's vector registers; a maximum does not depend on the order it is taken in, so this is
// the value the samples one by one give. Any thread; allocates nothing.
float largest_magnitude(std::span<const float> x, float peak = 0.0f) noexcept;

}  // namespace korvane_base
