#pragma once
#include <cstddef>
#include <span>

#include "korvane_core/params/knob_set.hpp"

namespace piano_engine::params {

using korvane_core::params::ParamSpec;

// Number of piano knobs: every piano knob set holds one value per row, in table order.
inline constexpr std::size_t COUNT = 130;

// The piano knob table in its fixed order (row 0 is `size`, the last row `dynamics`).
// Constant data, safe to read from any thread.
std::span<const ParamSpec, COUNT> table() noexcept;

// The table with its curve knobs, for the rules it shares with the string engine's knob set.
const korvane_core::params::KnobTable& knobs() noexcept;

}  // namespace piano_engine::params
