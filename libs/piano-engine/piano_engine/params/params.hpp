#pragma once
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvane_core/params/knob_set.hpp"
#include "piano_engine/params/table.hpp"

namespace piano_engine::params {

using korvane_core::params::Bars;
using korvane_core::params::Curve;
using korvane_core::params::CURVE_BARS;

// The only piano knobs that take a per-key curve, in the order error messages list them.
inline constexpr std::array<std::string_view, 7> CURVE_KNOBS = {
    "hardness", "strike", "aftersound", "sustain", "damper", "velocity_brightness", "knock"};

// The piano engine's knob values: one per table row plus per-key curves. A plain value copied
// between threads; nothing in it is shared. The sound set-up fills one from the defaults and a
// sound's settings; the engine's construction resolves the macro knobs and reads every knob by
// name from then on.
class Params {
public:
    std::vector<double> values;  // one per table row, in table order; always COUNT entries
    std::vector<Curve> curves;   // at most one per knob, sorted by knob index

    // The table's default column and no curves.
    Params();

    // Row index of a knob by exact name, the aliases "room", "reverb_mix" and "room_size"
    // resolved first; nothing for any other name.
    static std::optional<std::size_t> index(std::string_view name) noexcept;

    // Value of a knob by name. A name that is not a knob is a programming error and stops the
    // program with "unknown param {name}".
    double get(std::string_view name) const noexcept;

    // Sets a knob with its range check (bounds inclusive, value finite); "pattern" is accepted
    // and changes nothing. A failure changes nothing and says why.
    std::expected<void, std::string> set(std::string_view name, double value);

    // Stores, or for eight zero bars removes, the per-key curve of one of CURVE_KNOBS.
    std::expected<void, std::string> set_curve(std::string_view name, const Bars& bars);

    // A copy with the macro knobs `tone` and `resonance_mix` expanded into the knobs they move;
    // the curves are copied unchanged. Defaults of both macros give an equal copy.
    Params resolved() const;

    // The 130 values at a key index (0 = A0 … 87 = C8): each curve's offset added and limited to
    // the knob's range. Without curves, the values themselves.
    std::vector<double> at_key(std::size_t key) const;

    // "Params { values: [...], curves: [...] }" with every number in shortest round-trip form;
    // part of the dynamics cache key, so its form never changes.
    std::string text() const;

    friend bool operator==(const Params&, const Params&) = default;
};

}  // namespace piano_engine::params
