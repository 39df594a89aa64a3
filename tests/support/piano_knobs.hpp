#pragma once
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "piano_engine/params/params.hpp"

namespace korvane_test {

// A piano knob set: the table's defaults with some knobs set by name. A setting the table
// refuses is a mistake in the test itself and stops it at once.
inline piano_engine::params::Params piano_knobs(std::initializer_list<std::pair<std::string_view, double>> settings = {}) {
    piano_engine::params::Params p;
    for (const auto& [name, value] : settings) {
        if (!p.set(name, value)) {
            std::fprintf(stderr, "test piano knob %.*s refused\n", static_cast<int>(name.size()), name.data());
            std::abort();
        }
    }
    return p;
}

}  // namespace korvane_test
