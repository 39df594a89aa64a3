#pragma once
#include <array>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "korvane_core/params/table.hpp"

namespace korvane_core::params {

// The only knobs that take a per-key curve, in the order error messages list them.
inline constexpr std::array<std::string_view, 4> CURVE_KNOBS = {
    "string_sustain", "string_hf", "pluck_soft", "pluck_point"};

// A preset's block of piano-engine knobs, shared read-only between copies of a knob set.
using PianoBlock = std::shared_ptr<const nlohmann::json>;

// The knob values of one sound. A plain value: copies copy values and curves and share the
// piano block, so each thread works on its own copy.
class Params {
public:
    std::vector<double> values;  // one per table row, in table order
    std::vector<Curve> curves;   // at most one per knob, sorted by knob index
    PianoBlock piano;            // absent unless a preset carries one

    // The table's default column, no curves, no piano block.
    Params();

    // Row index of a knob by exact name, aliases resolved first; nothing for any other name
    // (also for "pattern", which only `set` accepts).
    static std::optional<std::size_t> index(std::string_view name) noexcept;

    // Value of a knob of the table (aliases allowed). Any other name is a programming error
    // and stops the program with "unknown param {name}".
    double get(std::string_view name) const noexcept;

    // Sets a knob by name with its range check (bounds inclusive, value finite). The name
    // "pattern" is accepted and changes nothing. A failure changes nothing.
    std::expected<void, std::string> set(std::string_view name, double value);

    // Stores (or, when all bars are zero, removes) the per-key curve of one of CURVE_KNOBS.
    std::expected<void, std::string> set_curve(std::string_view name, const Bars& bars);

    // Reads the text form "knob=b1,...,b8" and stores it with set_curve.
    std::expected<void, std::string> apply_curve(std::string_view text);

    // `gain` plus `space_level`, dB: the level an engine builder hands on with each engine.
    double output_gain_db() const noexcept;

    // (knob name, value) in table order, as many as the shorter of the table and the values.
    std::vector<std::pair<std::string_view, double>> iter() const;

    // (knob name, bars) of the stored curves in knob-index order.
    std::vector<std::pair<std::string_view, Bars>> named_curves() const;

    // Diagnostic text naming the three members with their contents. Every value is written in
    // its shortest round-trip form, so knob sets that differ in any value, curve or piano block
    // give different texts, and caches may key on it.
    std::string debug_text() const;

    // Values and curves compared exactly; piano blocks equal when both absent, shared, or equal
    // as JSON.
    friend bool operator==(const Params& a, const Params& b);
};

}  // namespace korvane_core::params
