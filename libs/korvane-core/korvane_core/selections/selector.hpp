#pragma once
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "korvane_core/params/params.hpp"

namespace korvane_core::selections {

// A knob name with the value a choice gives it.
using KnobValue = std::pair<std::string_view, double>;

// One ready-made setting of a selector's knobs.
struct Choice {
    std::string_view name;
    std::string_view description;           // shown beside the name
    std::span<const KnobValue> settings;     // applied after the reverb type, in this order
    std::optional<std::string_view> reverb;  // a reverb type whose six values come first
    double level = 0;                        // given to the selector's level knob
    std::optional<std::string_view> product; // the product the choice is meant for
};

// A named list of choices over one group of knobs, offered in place of their sliders.
// Constant data; safe to read from any thread.
struct Selector {
    std::string_view name;
    std::span<const std::string_view> groups;  // slider groups of the main panel it stands for
    std::string_view level_knob;
    std::span<const std::string_view> knobs;   // every knob a choice sets, in setting order
    std::span<const Choice> choices;

    // The first choice whose name has the same plain form as the given one, or null.
    static const Choice* find(std::span<const Choice> choices, std::string_view name);

    // What a choice sets: one entry per knob of the selector, in the selector's knob order
    // (defaults, then the reverb type, then the settings, then the level).
    std::vector<KnobValue> values(const Choice& choice) const;

    // Sets every value of `values` on the knob set.
    void apply(const Choice& choice, params::Params& knobs) const;

    // The first choice the knob values (one per table row) correspond to, or null when the
    // knobs were moved by hand. Level differences never count.
    const Choice* current(std::span<const double> values) const;
};

// The two selectors, "Space" then "Amplifier".
std::span<const Selector> selectors() noexcept;
const Selector& space() noexcept;
const Selector& amplifier() noexcept;

}  // namespace korvane_core::selections
