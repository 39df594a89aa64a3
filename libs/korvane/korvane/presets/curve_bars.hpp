#pragma once
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "korvane_core/params/knob_set.hpp"

namespace korvane {

// The bars of one per-key curve as a preset writes it: the numbers of a JSON array, other
// elements passed over; nothing unless there are exactly CURVE_BARS of them (or the entry is no
// array). Pure; any thread.
std::optional<korvane_core::params::Bars> curve_bars(const nlohmann::json& entry);

}  // namespace korvane
