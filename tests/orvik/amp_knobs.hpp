#pragma once
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "orvik/circuit/netlist.hpp"
#include "orvik/knobs.hpp"
#include "orvik/switches.hpp"

namespace orvik_test {

// The amplifier's knobs at their defaults but switched on, with `pickup_level`; a test replaces
// what it needs. An unknown name throws, as a knob table's look-up would stop.
struct AmpKnobs {
    std::map<std::string, double, std::less<>> values = defaults();

    static std::map<std::string, double, std::less<>> defaults() {
        std::map<std::string, double, std::less<>> v;
        for (const auto& k : orvik::AMP_KNOBS) v.emplace(k.name, k.default_value);
        v["amp_on"] = 1;
        v["pickup_level"] = 0;
        return v;
    }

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

// The switches as though exactly these ORVIK_ variables were set.
inline orvik::Switches switches(const std::map<std::string, std::string>& set) {
    return orvik::Switches::read([&](std::string_view n) -> std::optional<std::string> {
        const auto it = set.find(std::string(n));
        if (it == set.end()) return std::nullopt;
        return it->second;
    });
}

}  // namespace orvik_test
