#pragma once
#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_core::params {

// One row of a knob table. A knob's index is its row number.
struct ParamSpec {
    std::string_view name;  // lower-case ASCII with underscores, unique in the table
    std::string_view help;  // one or two sentences for the user
    double min;
    double max;
    double default_value;
};

// Number of bars of a per-key curve: one on each C key from C1 (MIDI 24) to C8 (MIDI 108).
inline constexpr std::size_t CURVE_BARS = 8;
using Bars = std::array<double, CURVE_BARS>;

// A per-key curve: offsets in the knob's own unit, added to its value at each C key and then
// limited to the knob's range. A stored curve always has at least one non-zero bar.
struct Curve {
    std::size_t knob = 0;  // knob index
    Bars bars{};
    friend bool operator==(const Curve&, const Curve&) = default;
};

// The rules every knob set shares, over one table: the string engine's knobs and the piano
// engine's knobs are two tables read, set and curved by this one implementation. A KnobTable is
// a view of constant data; its functions are pure and safe on any thread.
struct KnobTable {
    std::span<const ParamSpec> rows;
    // The knobs that take a per-key curve, in the order error messages list them.
    std::span<const std::string_view> curve_knobs;
    // The command-line program the unknown-knob message points the user to.
    std::string_view listing_program;

    // The default column, one value per row: a knob set built from the table.
    std::vector<double> defaults() const;

    // The row of a knob index; an index outside the table is a programming error (fatal).
    const ParamSpec& spec(std::size_t index) const noexcept;

    // Row index of a knob by exact name (case-sensitive, no trimming), with the aliases "room",
    // "reverb_mix" (→ reverb_amount) and "room_size" (→ reverb_size) resolved first.
    std::optional<std::size_t> index(std::string_view name) const noexcept;

    // The value of a knob in a value list of this table. A name that is not a knob is a
    // programming error and stops the program with "unknown param {name}".
    double get(std::span<const double> values, std::string_view name) const noexcept;

    // Sets a knob with its range check (bounds inclusive, value finite); "pattern" is accepted
    // and changes nothing. On failure the values are unchanged and the text says why.
    std::expected<void, std::string> set(std::vector<double>& values, std::string_view name,
                                         double value) const;

    // Stores, or for eight zero bars removes, the curve of one of the curve knobs; the list stays
    // sorted by knob index. On failure the list is unchanged.
    std::expected<void, std::string> set_curve(std::vector<Curve>& curves, std::string_view name,
                                               const Bars& bars) const;

    // The values at one MIDI note: each curve's offset (first bar below C1, last from C8, linear
    // between neighbouring C keys) added and the sum limited to the knob's range.
    std::vector<double> at_note(std::span<const double> values, std::span<const Curve> curves,
                                int midi_note) const;
};

// A curve's offset at one MIDI note: the first bar below C1, the last from C8, linear between
// neighbouring C keys.
double curve_offset(const Bars& bars, int midi_note) noexcept;

// What every knob table must hold, checked when it is compiled: each default within its range,
// and no name twice.
constexpr bool rows_are_valid(std::span<const ParamSpec> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ParamSpec& r = rows[i];
        if (!(r.min <= r.max && r.min <= r.default_value && r.default_value <= r.max)) return false;
        for (std::size_t j = i + 1; j < rows.size(); ++j)
            if (r.name == rows[j].name) return false;
    }
    return true;
}

// The structure text of a value list and its curves, "values: [1.0, ...], curves: [(3, [...])]",
// every number in its shortest round-trip form; it enters cache keys, so it never changes form.
std::string values_and_curves_text(std::span<const double> values, std::span<const Curve> curves);

// The table name an alias stands for; any other name is returned as it is.
std::string_view resolve_alias(std::string_view name) noexcept;

}  // namespace korvane_core::params
