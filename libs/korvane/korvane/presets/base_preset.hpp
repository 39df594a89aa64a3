#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "korvane_core/params/params.hpp"

// The base sounds every preset starts from. Pure functions of the name and the current product;
// safe from any thread.
namespace korvane {

// "default" (exact): the knob table's defaults with the current product's default knob settings
// applied in their order. Any other name fails with
// "unknown preset '{name}' (see `korvane-cli presets`)".
std::expected<korvane_core::params::Params, std::string> base_preset(std::string_view name);

// The sound the player starts with: base_preset(name), and for "default" also the Space choice
// "Studio".
std::expected<korvane_core::params::Params, std::string> player_preset(std::string_view name);

}  // namespace korvane
