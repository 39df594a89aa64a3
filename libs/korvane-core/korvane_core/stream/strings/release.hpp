#pragma once
#include <algorithm>

#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/strings/voice.hpp"

namespace korvane_core::stream::strings {

// Decay rates the engine damps strings with: 60 dB in 20 ms (a string stopped for another
// note) and in 50 ms (a strum stopped by the hand).
inline constexpr double kStopRate = 345.35;
inline constexpr double kStrumStopRate = 138.14;

// Lets a voice go: it is released, no longer held by the pedal, and dies at least as fast as
// `rate` says (a rate that is not a number changes nothing).
inline void release(Voice& v, double rate) noexcept {
    v.released = true;
    v.held = false;
    v.damping = korvane_base::nan_max(v.damping, rate);
}

// The rate at which a released note rings out: 60 dB over its own release time.
inline double release_rate(const Voice& v) noexcept { return 6.907 / std::max(v.release_time, 0.001); }

}  // namespace korvane_core::stream::strings
