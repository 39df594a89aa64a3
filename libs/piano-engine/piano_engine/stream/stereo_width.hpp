#pragma once
#include <algorithm>

namespace piano_engine::stream {

// How far apart a spaced pair of microphones hears the two channels at frequency f (Hz), for a
// stereo spread w: coherent low end (0.35 w at 110 Hz and below), rising smoothly to the full
// spread at 290 Hz and above. The body's right channel and every partial's weights use it.
inline double stereo_width(double f, double w) noexcept {
    const double x = std::min(std::max((f - 110.0) / 180.0, 0.0), 1.0);
    return ((3.0 - 2.0 * x) * 0.65 * (x * x) + 0.35) * w;
}

}  // namespace piano_engine::stream
