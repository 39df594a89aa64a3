#include "korvane_core/selections/selector.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "korvane_core/params/knob_value.hpp"
#include "korvane_core/reverb/reverb_types.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_core/selections/plain.hpp"

namespace korvane_core::selections {
namespace {

// The knobs a reverb type gives values to, in the order of its six values.
constexpr std::array<std::string_view, 6> REVERB_KNOBS = {
    "reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay", "reverb_brightness",
    "reverb_character"};

// Values closer than this count as equal, so a choice stays current after its values went
// through a preset file or a slider and back.
constexpr double MATCH_TOLERANCE = 1e-9;

bool covers(const Selector& s, std::string_view knob) {
    return std::ranges::find(s.knobs, knob) != s.knobs.end();
}

// The value a choice gives a knob; the knob is always in the list `values` returns.
double value_of(const std::vector<KnobValue>& values, std::string_view knob) {
    for (const auto& [name, value] : values)
        if (name == knob) return value;
    korvane_base::fatal(fmt::format("unknown param {}", knob));
}

}  // namespace

const Choice* Selector::find(std::span<const Choice> choices, std::string_view name) {
    const std::string wanted = plain(name);
    for (const auto& c : choices)
        if (plain(c.name) == wanted) return &c;
    return nullptr;
}

std::vector<KnobValue> Selector::values(const Choice& choice) const {
    std::vector<KnobValue> out;
    out.reserve(knobs.size());
    for (std::string_view knob : knobs) {
        const params::ParamSpec* row = params::find_spec(knob);
        if (row == nullptr) korvane_base::fatal(fmt::format("unknown param {}", knob));
        out.emplace_back(knob, row->default_value);
    }
    auto give = [&](std::string_view knob, double value) {
        const auto it = std::ranges::find(out, knob, &KnobValue::first);
        if (it == out.end()) korvane_base::fatal(fmt::format("{}: {} is not a knob of {}", choice.name, knob, name));
        it->second = value;
    };
    if (choice.reverb) {
        const auto types = dsp::reverb_types();
        const auto type = std::ranges::find(types, *choice.reverb, &dsp::ReverbType::name);
        if (type == types.end()) korvane_base::fatal(fmt::format("{}: no reverb type {}", choice.name, *choice.reverb));
        for (std::size_t i = 0; i < REVERB_KNOBS.size(); ++i) give(REVERB_KNOBS[i], type->values[i]);
    }
    for (const auto& [knob, value] : choice.settings) give(knob, value);
    give(level_knob, choice.level);
    return out;
}

void Selector::apply(const Choice& choice, params::Params& knob_set) const {
    for (const auto& [knob, value] : values(choice))
        if (auto done = knob_set.set(knob, value); !done)
            korvane_base::fatal(fmt::format("{}: {}", choice.name, done.error()));
}

const Choice* Selector::current(std::span<const double> knob_values) const {
    const bool has_reverb = covers(*this, "reverb_amount");
    const bool has_amp = covers(*this, "amp_on");
    for (const auto& choice : choices) {
        const auto wanted = values(choice);
        // With the reverb off on both sides its other settings are inaudible, and so are all
        // amplifier settings with the amplifier off on both sides.
        const bool reverb_off = has_reverb && params::knob_value(knob_values, "reverb_amount") == 0.0 &&
                                value_of(wanted, "reverb_amount") == 0.0;
        if (has_amp && params::knob_value(knob_values, "amp_on") == 0.0 && value_of(wanted, "amp_on") == 0.0)
            return &choice;
        const bool matches = std::ranges::all_of(wanted, [&](const KnobValue& kv) {
            const auto& [knob, value] = kv;
            if (knob == level_knob) return true;
            if (reverb_off && std::ranges::find(REVERB_KNOBS, knob) != REVERB_KNOBS.end()) return true;
            return std::fabs(params::knob_value(knob_values, knob) - value) < MATCH_TOLERANCE;
        });
        if (matches) return &choice;
    }
    return nullptr;
}

}  // namespace korvane_core::selections
