#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace orvik::cab {

// Third-octave band centres of the correction and the level the reference cabinet should have
// in each, dB.
extern const std::array<double, 24> kBandHz;
extern const std::array<double, 24> kTargetDb;

// Each band's correction in dB (target minus the reference cabinet's level relative to its mean
// over 400 to 1200 Hz), held to -18..18, for a transform of length n at the rate.
std::array<double, 24> band_corrections(double rate, std::size_t n);

// The minimum-phase correction filter, n/2 + 1 complex factors for the bins k * rate / n. One per
// rate and length for the whole process: computed on first use, then shared.
std::shared_ptr<const std::vector<std::complex<double>>> correction(double rate, std::size_t n);

}  // namespace orvik::cab
