#pragma once
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "korvane_core/params/knob_set.hpp"

// Knob values as people read them, and the knob lists the slider views and the variation walk.
// Constant data and pure functions; safe on any thread. `fmt_knob` allocates only its result.
namespace korvane::live {

// The display text of a knob's value: a choice's name for the knobs that choose, otherwise the
// number with as many decimals as the knob's range resolves and its size needs.
std::string fmt_knob(double value, const korvane_core::params::ParamSpec& row);

// The 36 knobs a variation moves and "sound to preset" resets, in slider order.
std::span<const std::string_view> sound_knobs() noexcept;

}  // namespace korvane::live
