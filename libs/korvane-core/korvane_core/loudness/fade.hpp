#pragma once
#include <vector>

namespace korvane_core::loudness {

// Fades the last 4 s of a take (the whole take when shorter) to silence when its last 0.1 s
// still sounds (any sample of at least 0.0001, or not a number); true when it faded.
bool fade_out_if_sounding(std::vector<float>& left, std::vector<float>& right, double rate);

}  // namespace korvane_core::loudness
