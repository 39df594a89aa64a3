#pragma once
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane_core/params/params.hpp"

namespace korvane_test {

// Knob values in table order: the table's defaults with some knobs set by name. A setting the
// table refuses is a mistake in the test itself and stops it at once.
inline std::vector<double> knobs(std::initializer_list<std::pair<std::string_view, double>> settings = {}) {
    korvane_core::params::Params p;
    for (const auto& [name, value] : settings) {
        if (!p.set(name, value)) {
            std::fprintf(stderr, "test knob %.*s refused\n", static_cast<int>(name.size()), name.data());
            std::abort();
        }
    }
    return p.values;
}

// The same as a whole knob set (no curves).
inline korvane_core::params::Params knob_set(std::initializer_list<std::pair<std::string_view, double>> settings = {}) {
    korvane_core::params::Params p;
    p.values = knobs(settings);
    return p;
}

}  // namespace korvane_test
