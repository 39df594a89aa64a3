#pragma once
#include <span>

namespace korvane_core::loudness {

// Integrated loudness in LUFS, gated as in ITU-R BS.1770-4, over the shorter channel's length;
// minus infinity for a take shorter than one 400 ms block, a silent take or one that is not
// finite.
double integrated(std::span<const float> left, std::span<const float> right, double rate);

}  // namespace korvane_core::loudness
