#pragma once
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvik/circuit/netlist.hpp"

namespace orvik_test {

// The amplifier's knobs at their defaults, with `pickup_level`; a test replaces what it needs.
// An unknown name throws, as a knob table's look-up would stop.
struct AmpKnobs {
    std::map<std::string, double, std::less<>> values = {
        {"amp_on", 1},       {"amp_voice", 0},   {"amp_gain", 5},     {"amp_bass", 5},         {"amp_middle", 5},
        {"amp_treble", 5},   {"amp_presence", 5}, {"amp_resonance", 5}, {"amp_master", 5},     {"amp_sag", 0.4},
        {"amp_bright", 0},   {"amp_input", 0},   {"amp_di", 0},       {"amp_level", 0},        {"amp_tight", 0},
        {"cab_speakers", 2}, {"cab_size", 1},    {"cab_back", 0},     {"cab_cone", 0.5},       {"cab_mic", 0},
        {"cab_mic_distance", 3}, {"cab_mic_place", 0.3}, {"pickup_level", 0},
    };

    AmpKnobs with(std::string_view name, double v) const {
        AmpKnobs k = *this;
        k.values.at(std::string(name)) = v;
        return k;
    }

    orvik::circuit::KnobLookup lookup() const {
        return [values = values](std::string_view name) {
            const auto it = values.find(name);
            if (it == values.end()) throw std::out_of_range("unknown param " + std::string(name));
            return it->second;
        };
    }
};

}  // namespace orvik_test
