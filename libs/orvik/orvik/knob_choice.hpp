#pragma once
#include <cmath>

namespace orvik {

// The row or form a knob selects (a voice, a speaker row, a back, a microphone): rounded half
// away from zero, then held to 0..last; a value that is not a number selects 0.
inline unsigned knob_choice(double value, unsigned last) noexcept {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r <= 0.0) return 0;
    if (r >= static_cast<double>(last)) return last;
    return static_cast<unsigned>(r);
}

// A continuous knob held to lo..hi; a value that is not a number takes lo.
inline double knob_clamp(double value, double lo, double hi) noexcept {
    if (std::isnan(value)) return lo;
    return value < lo ? lo : (value > hi ? hi : value);
}

}  // namespace orvik
