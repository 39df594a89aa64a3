#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "korvane_core/loudness/k_weighting.hpp"

namespace korvane_core::loudness {

// Below this rate the weighting's shelf (1682 Hz) crowds the Nyquist frequency and its gain runs
// away (a quiet sine at 100 Hz would read over +1000 LUFS): such a take is not measured.
inline constexpr double LOWEST_MEASURED_RATE = 8000.0;

// Integrated loudness in LUFS, gated as in ITU-R BS.1770-4, over the shorter channel's length;
// minus infinity for a take shorter than one 400 ms block, a silent take, one that is not
// finite, or one whose rate is below LOWEST_MEASURED_RATE (so nothing is levelled by it).
double integrated(std::span<const float> left, std::span<const float> right, double rate);

// The same measure taken in pieces, for a take read from a file a block at a time: fed the
// take's frames in order, in blocks of any length, it gives what `integrated` gives on the whole
// take, bit for bit. It keeps one number per 100 ms of the take (an hour is 288 kB); allocates
// as it grows, so it runs on a worker or the tool's thread.
class IntegratedMeter {
public:
    explicit IntegratedMeter(double rate) noexcept;

    // The next frames: both channels of the block, of equal length (the longer one's extra
    // samples are not measured).
    void add(std::span<const float> left, std::span<const float> right);

    // The integrated loudness of everything added, in LUFS (see `integrated`).
    double lufs() const;

private:
    std::size_t hop_ = 0;  // frames per 100 ms; 0 when the rate is not measured
    StereoKWeighting weighting_;
    double sum_ = 0.0;           // of the hop in progress
    std::size_t in_hop_ = 0;     // its frames so far
    std::vector<double> energy_;  // of each whole hop
};

}  // namespace korvane_core::loudness
