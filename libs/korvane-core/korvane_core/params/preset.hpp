#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "korvane_core/params/params.hpp"

namespace korvane_core::params {

// The base preset of a name: "default" (exact, case-sensitive) is the knob table's defaults with
// no curves and no piano block; any other name fails with
// "unknown preset '{name}' (see `korvane-cli presets`)". Products layer their own defaults on top.
std::expected<Params, std::string> preset(std::string_view name);

}  // namespace korvane_core::params
