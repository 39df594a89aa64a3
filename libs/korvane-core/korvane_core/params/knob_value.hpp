#pragma once
#include <span>
#include <string_view>

namespace korvane_core::params {

// The value of a knob, by its exact table name (aliases resolved), in a slice of knob values in
// table order. Components built from bare value slices read their knobs through this, with the
// same stop as Params::get for a name outside the table; a slice shorter than the table is a
// programming error too.
double knob_value(std::span<const double> values, std::string_view name) noexcept;

}  // namespace korvane_core::params
