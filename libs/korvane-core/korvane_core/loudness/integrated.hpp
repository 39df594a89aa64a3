#pragma once
#include <span>

namespace korvane_core::loudness {

// Below this rate the weighting's shelf (1682 Hz) crowds the Nyquist frequency and its gain runs
// away (a quiet sine at 100 Hz would read over +1000 LUFS): such a take is not measured.
inline constexpr double LOWEST_MEASURED_RATE = 8000.0;

// Integrated loudness in LUFS, gated as in ITU-R BS.1770-4, over the shorter channel's length;
// minus infinity for a take shorter than one 400 ms block, a silent take, one that is not
// finite, or one whose rate is below LOWEST_MEASURED_RATE (so nothing is levelled by it).
double integrated(std::span<const float> left, std::span<const float> right, double rate);

}  // namespace korvane_core::loudness
