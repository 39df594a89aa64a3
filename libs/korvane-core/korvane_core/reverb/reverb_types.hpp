#pragma once
#include <array>
#include <string_view>
#include <vector>

namespace korvane_core::dsp {

// One entry of the reverb menus: a name, a line for the user, and the values it gives to
// reverb_amount, reverb_decay, reverb_size, reverb_predelay (ms), reverb_brightness and
// reverb_character, in that order.
struct ReverbType {
    std::string_view name;
    std::string_view description;
    std::array<double, 6> values;
};

// "Off" first, then the 28 named room types in their display order (small rooms to plates, not
// by character number). A new array on each call.
std::vector<ReverbType> reverb_types();

}  // namespace korvane_core::dsp
