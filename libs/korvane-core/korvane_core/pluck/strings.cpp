/*
 * Builds the string set from the knobs and lists which strings can play a key. from_params lays
 * out the open notes from the lowest string up, and candidates_into measures each key against them
 * as frets. The search relies on from_params leaving at least one string in the set.
 */
#include "korvane_core/pluck/strings.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "korvane_base/numeric.hpp"
#include "korvane_core/params/knob_value.hpp"

namespace korvane_core::pluck {

namespace {

using korvane_base::saturating_cast;
using params::knob_value;

constexpr std::int64_t kHighestFret = 24;

std::int32_t clamp_to_i32(std::int64_t x) noexcept {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(x, std::numeric_limits<std::int32_t>::min(),
                                                               std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// With string_low 40, string_count 6 and string_third 5 the notes come out as 40, 45, 50, 55, 59,
// 64: the step up to string 5 is 4 semitones, the others 5.
Strings Strings::from_params(std::span<const double> values) {
    Strings s;
    // At least one string, since candidates_into reads open_notes[0] and count() - 1 without
    // checking.
    const auto count = std::max<std::int64_t>(1, saturating_cast<std::int64_t>(std::round(knob_value(values, "string_count"))));
    const auto third = saturating_cast<std::int64_t>(std::round(knob_value(values, "string_third")));
    s.open_notes.reserve(static_cast<std::size_t>(count));
    // Wider than the notes themselves, so that stepping up from a saturated lowest note cannot
    // overflow; each note is saturated again on the way in.
    std::int64_t note = saturating_cast<std::int32_t>(std::round(knob_value(values, "string_low")));
    for (std::int64_t number = 1; number <= count; ++number) {
        if (number > 1) note = clamp_to_i32(note + (number == third ? 4 : 5));
        s.open_notes.push_back(static_cast<std::int32_t>(note));
    }
    // Not limited to the string count: pluck_into only tests string < wound, so a larger number
    // makes every string wound.
    s.wound = saturating_cast<std::uint64_t>(std::round(knob_value(values, "string_wound")));
    s.scale = knob_value(values, "string_scale");
    s.hand_position = knob_value(values, "hand_position");
    return s;
}

std::vector<std::size_t> Strings::candidates(std::uint8_t key) const {
    std::vector<std::size_t> out;
    out.reserve(count());
    candidates_into(key, out);
    return out;
}

void Strings::candidates_into(std::uint8_t key, std::vector<std::size_t>& out) const {
    out.clear();
    // Subtracts in 64 bits, so an open note saturated at the 32-bit limit cannot overflow.
    const auto fret = [&](std::size_t string) { return std::int64_t{key} - open_notes[string]; };
    for (std::size_t string = 0; string < count(); ++string) {
        const auto f = fret(string);
        if (f < 0 || f > kHighestFret) continue;
        // Insertion keeps equal frets in string order without the stable sort's scratch buffer.
        auto at = out.end();
        while (at != out.begin() && fret(*(at - 1)) > f) --at;
        out.insert(at, string);
    }
    // The last string also serves a key that falls in a gap between the strings' ranges.
    if (out.empty()) out.push_back(fret(0) < 0 ? 0 : count() - 1);
}

}  // namespace korvane_core::pluck
