/*
 * Implements the rules for reading, setting and curving knobs over whichever table a KnobTable
 * views. Names pass through the alias list to a row index, and that index selects both the row's
 * limits and the place in the caller's value list. The table holds no values itself: callers pass
 * in values and curves, which must belong to the same table. User mistakes come back as error
 * texts, while an index or list that does not fit the table stops the program.
 */
#include "korvane_core/params/knob_set.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane_base/fatal.hpp"
#include "korvane_base/number_text.hpp"
#include "korvane_base/quoted_text.hpp"

namespace korvane_core::params {
namespace {

// A name that preset texts may carry beside the knobs; it is not a knob, and setting it does
// nothing.
constexpr std::string_view IGNORED_NAME = "pattern";

// Bars may exceed the knob's range by this much, so a curve saved from a slider at its end
// stop reads back despite rounding.
constexpr double BAR_SLACK = 1e-9;

// The C keys the eight bars stand on.
constexpr std::array<int, CURVE_BARS> BAR_NOTES = {24, 36, 48, 60, 72, 84, 96, 108};

struct Alias {
    std::string_view alias;
    std::string_view knob;
};

// The right-hand names are looked up in the table directly, so an alias must lead to a real knob
// name and not to another alias.
constexpr std::array<Alias, 3> ALIASES = {{
    {"room", "reverb_amount"},
    {"reverb_mix", "reverb_amount"},
    {"room_size", "reverb_size"},
}};

void append_number_list(std::string& out, std::span<const double> xs) {
    out += '[';
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (i > 0) out += ", ";
        out += korvane_base::debug_number_text(xs[i]);
    }
    out += ']';
}

}  // namespace

// Finds the first C key above the note and blends the bars on both sides of it. Note 42 gives j =
// 2 and t = (42 - 36) / 12 = 0.5, the mean of bars 1 and 2 counted from zero. Note 24 gives j = 1
// and t = 0, exactly the first bar.
double curve_offset(const Bars& bars, int midi_note) noexcept {
    const auto above = std::ranges::upper_bound(BAR_NOTES, midi_note);
    const auto j = static_cast<std::size_t>(above - BAR_NOTES.begin());
    if (j == 0) return bars.front();
    if (j == CURVE_BARS) return bars.back();
    const double t = static_cast<double>(midi_note - BAR_NOTES[j - 1]) /
                     static_cast<double>(BAR_NOTES[j] - BAR_NOTES[j - 1]);
    return (1.0 - t) * bars[j - 1] + t * bars[j];
}

// The result views either constant text or the caller's own, so an unmatched name lives only as
// long as the caller's string.
std::string_view resolve_alias(std::string_view name) noexcept {
    for (const auto& a : ALIASES)
        if (a.alias == name) return a.knob;
    return name;
}

std::vector<double> KnobTable::defaults() const {
    std::vector<double> out;
    out.reserve(rows.size());
    for (const auto& row : rows) out.push_back(row.default_value);
    return out;
}

const ParamSpec& KnobTable::spec(std::size_t index) const noexcept {
    if (index >= rows.size()) korvane_base::fatal("knob index outside the knob table");
    return rows[index];
}

// A linear search; names are unique in a table, so the first match is the only one.
std::optional<std::size_t> KnobTable::index(std::string_view name) const noexcept {
    const std::string_view knob = resolve_alias(name);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == knob) return i;
    return std::nullopt;
}

double KnobTable::get(std::span<const double> values, std::string_view name) const noexcept {
    const auto i = index(name);
    if (!i) korvane_base::fatal(fmt::format("unknown param {}", name));
    if (*i >= values.size()) korvane_base::fatal("knob set shorter than the knob table");
    return values[*i];
}

std::expected<void, std::string> KnobTable::set(std::vector<double>& values, std::string_view name,
                                                double value) const {
    // Tested before the lookup, which would report this name as unknown.
    if (name == IGNORED_NAME) return {};
    const auto i = index(name);
    if (!i)
        return std::unexpected(
            fmt::format("unknown parameter '{}' (see `{} params`)", korvane_base::quoted_text(name), listing_program));
    const ParamSpec& row = spec(*i);
    // The finite test is needed for NaN, which passes both range comparisons.
    if (!std::isfinite(value) || value < row.min || value > row.max)
        return std::unexpected(fmt::format("parameter '{}' = {} out of range [{}, {}]", name,
                                           korvane_base::number_text(value),
                                           korvane_base::number_text(row.min),
                                           korvane_base::number_text(row.max)));
    if (*i >= values.size()) korvane_base::fatal("knob set shorter than the knob table");
    values[*i] = value;
    return {};
}

std::expected<void, std::string> KnobTable::set_curve(std::vector<Curve>& curves,
                                                      std::string_view name,
                                                      const Bars& bars) const {
    // The name is compared as given, before aliases are resolved, so an alias is refused unless
    // the list itself holds it.
    if (std::ranges::find(curve_knobs, name) == curve_knobs.end())
        return std::unexpected(fmt::format("'{}' takes no curve (those that do: {})", korvane_base::quoted_text(name),
                                           fmt::join(curve_knobs, ", ")));
    const auto knob = index(name);
    if (!knob) return std::unexpected(fmt::format("unknown parameter '{}'", name));
    const ParamSpec& row = spec(*knob);
    // A bar is an offset, not a value, so its limit is the full width in either direction: a knob
    // from 2 to 5 takes bars from -3 to 3.
    const double range = row.max - row.min;
    for (double bar : bars)
        if (!std::isfinite(bar) || std::fabs(bar) > range + BAR_SLACK)
            return std::unexpected(fmt::format("curve of '{}': a bar beyond the slider's range of {}",
                                               name, korvane_base::number_text(range)));

    // Runs after the checks, so a refused curve leaves the old one in place. Removing first keeps
    // at most one curve per knob, and for a flat curve it is the whole job.
    std::erase_if(curves, [&](const Curve& c) { return c.knob == *knob; });
    // -0.0 == 0.0, so a curve of signed zeros counts as flat and is not kept.
    if (std::ranges::any_of(bars, [](double b) { return b != 0.0; })) {
        curves.push_back(Curve{*knob, bars});
        std::ranges::stable_sort(curves, {}, &Curve::knob);
    }
    return {};
}

std::vector<double> KnobTable::at_note(std::span<const double> values,
                                       std::span<const Curve> curves, int midi_note) const {
    std::vector<double> out(values.begin(), values.end());
    for (const Curve& c : curves) {
        if (c.knob >= out.size()) korvane_base::fatal("curve of a knob outside the knob set");
        const ParamSpec& row = spec(c.knob);
        // The limit applies to the sum: 0.8 with an offset of 0.5 on a knob from 0 to 1 gives 1.
        // Knobs without a curve are copied through unlimited.
        out[c.knob] = std::clamp(out[c.knob] + curve_offset(c.bars, midi_note), row.min, row.max);
    }
    return out;
}

// Curves are written as knob index and bars, in list order, so equal sets give equal text only if
// their curves are sorted alike.
std::string values_and_curves_text(std::span<const double> values, std::span<const Curve> curves) {
    std::string out = "values: ";
    append_number_list(out, values);
    out += ", curves: [";
    for (std::size_t i = 0; i < curves.size(); ++i) {
        if (i > 0) out += ", ";
        out += fmt::format("({}, ", curves[i].knob);
        append_number_list(out, curves[i].bars);
        out += ')';
    }
    out += ']';
    return out;
}

}  // namespace korvane_core::params
