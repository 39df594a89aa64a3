#pragma once
#include <vector>

#include "support/knobs.hpp"

namespace korvane_test {

// The desktop program's default sound, a steel-string acoustic: the table's defaults with these
// nineteen knobs set.
inline std::vector<double> default_sound() {
    return knobs({{"pluck_vary", 0.2}, {"pickup_mix", 0}, {"body_mix", 1}, {"string_hf", 1000},
                  {"string_sustain", 12}, {"string_plain_sustain", 1.33}, {"string_plain_hf", 100000},
                  {"string_plain_knee", 3000}, {"string_life", 1}, {"body_radiate", 8}, {"pluck_point", 0.065},
                  {"string_stiffness", 4}, {"pluck_soft", 0.45}, {"gain", -1.4}, {"pick_attack", 3},
                  {"pick_attack_hz", 7000}, {"pick_attack_ms", 100}, {"pluck_place_vary", 0.012},
                  {"pluck_spread", 0.03}});
}

}  // namespace korvane_test
