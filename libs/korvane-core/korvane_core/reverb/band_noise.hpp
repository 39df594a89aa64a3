#pragma once
#include <cstddef>
#include <vector>

#include "korvane_base/splitmix.hpp"

namespace korvane_core::reverb {

// Octave-band gaussian noise for the late tails: band b (0 to 8) is a triangle one octave wide on
// each side of 63 x 2^b Hz in log frequency (band 0 flat below 63 Hz, band 8 flat above 16 kHz),
// so the nine bands' powers add up to one in every bin. out is replaced by length samples; rng
// advances by the draws made. Shaped in the spectrum and brought back with one inverse transform
// of the next power of two (at least 1024), in double precision.
// The room tails it makes are kept in files (kept_irs.hpp): a change to what it computes raises
// kept_irs::COMPUTATION.
void band_noise(std::vector<double>& out, korvane_base::SplitMix64& rng, std::size_t length, double rate, unsigned band);

}  // namespace korvane_core::reverb
