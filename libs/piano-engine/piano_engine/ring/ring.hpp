#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "piano_engine/measured/strict_json.hpp"

namespace piano_engine::ring {

// How the slow ring of a held note's first partials dies, measured key by key on recorded grands.
// Built once per process; the look-ups allocate nothing and take no lock.
struct RingTable {
    static constexpr std::size_t KEYS = 88;

    std::vector<double> velocities;  // at least one, ascending
    // late[key][layer][partial]: the slow stage's slope, dB/s (negative); absent where unmeasured.
    std::vector<std::vector<std::vector<std::optional<double>>>> late;
    // after[key][layer]: dB added to the level where the slow stage takes over; may be empty.
    std::vector<std::vector<double>> after;

    // Reads a document; it is refused unless `late` has 88 rows and there is a velocity.
    static measured::Read<RingTable> parse(std::string_view text);

    // The slope of partial p (0 = fundamental) of a MIDI note at a velocity, between the layers
    // around it (one present layer alone when the other lacks the partial); nothing outside
    // MIDI 21..108 or where neither layer has it.
    std::optional<double> late_slope(std::uint8_t note, double velocity, std::size_t p) const noexcept;

    // The aftersound correction in dB of a MIDI note at a velocity; 0 where the table has none.
    double after_db(std::uint8_t note, double velocity) const noexcept;

    // The grands' ring table; nullptr when absent.
    static const RingTable* grands();
};

// How far each partial's ring lies under the level the rules give it, key by key.
struct RingTone {
    static constexpr std::size_t KEYS = 88;

    std::vector<std::vector<double>> partials;  // [key][partial], dB

    static measured::Read<RingTone> parse(std::string_view text);

    // The correction of partial p of a MIDI note, dB: only values at or below 0 count; 0 for
    // keys and partials outside the table.
    double correction_db(std::uint8_t note, std::size_t p) const noexcept;

    static const RingTone* table();
};

}  // namespace piano_engine::ring
