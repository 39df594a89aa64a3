/*
 * Turns measured loudness levels into 128 playing gains by scaling every level in dB with one
 * common factor.
 */
#include "korvane_core/stream/strings/velocity_gains.hpp"

#include <algorithm>
#include <cmath>

namespace korvane_core::stream::strings {

std::array<float, 128> velocity_gains(const dynamics::Levels& levels, double dynamics) noexcept {
    const double target = std::clamp(dynamics, 6.0, 60.0);
    const double measured = std::max(-levels.level[1], 1.0);
    // A 20 dB range with a 30 dB target gives 0.5, so a level of -20 dB gets 10 dB less and lands
    // at -30.
    const double stretch = target / measured - 1.0;
    std::array<float, 128> gains{};
    for (std::size_t v = 0; v < gains.size(); ++v)
        gains[v] = static_cast<float>(std::pow(10.0, levels.level[v] * stretch / 20.0));
    return gains;
}

}  // namespace korvane_core::stream::strings
