#pragma once
#include <array>

#include "korvane_core/stream/dynamics.hpp"

namespace korvane_core::stream::strings {

// The per-velocity gains that stretch or squeeze a sound's measured loudness range to the
// `dynamics` knob: with T = `dynamics` kept within 6 to 60 dB and R the measured distance from
// velocity 1 to 127 (at least 1 dB), velocity v plays at 10^(level[v] (T / R - 1) / 20), so
// velocity 127 keeps its level and velocity 1 lands T dB below it.
std::array<float, 128> velocity_gains(const dynamics::Levels& levels, double dynamics) noexcept;

}  // namespace korvane_core::stream::strings
