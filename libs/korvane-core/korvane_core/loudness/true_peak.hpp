#pragma once
#include <span>

namespace korvane_core::loudness {

// The true peak of a take in dB relative to full scale: the larger of both channels, from
// four-times oversampling; minus infinity when every sample is 0.
double true_peak_db(std::span<const float> left, std::span<const float> right);

}  // namespace korvane_core::loudness
