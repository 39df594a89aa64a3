#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane_core::pluck {

// The string set of a plucked instrument: what the knobs say about its strings and the hand.
// A plain value read from knob values; built off the audio thread (it allocates its list).
struct Strings {
    std::vector<std::int32_t> open_notes;  // MIDI notes, lowest string first; never empty
    std::uint64_t wound = 0;               // this many strings, from the lowest, are wound
    double scale = 0.0;                    // scale length, metres from nut to bridge
    double hand_position = 0.0;            // the fretting hand's home fret

    // Reads `string_count`, `string_low`, `string_third`, `string_wound`, `string_scale` and
    // `hand_position` from knob values in table order (a short slice is a programming error).
    // Strings are tuned in fourths, with one major third below string number `string_third`
    // (counted from 1 at the lowest; 0 or 1 means none).
    static Strings from_params(std::span<const double> values);

    std::size_t count() const noexcept { return open_notes.size(); }

    // The strings that can play a key, by index: those whose fret (key minus open note) lies in
    // 0 to 24, lowest fret first, strings with equal frets in string order. When none can, the
    // only candidate is string 0 for a key below its open note, else the last string.
    std::vector<std::size_t> candidates(std::uint8_t key) const;

    // The same list written into out, which is cleared first. Allocates nothing once out has
    // room for count() indices, so the note start on the audio thread can use it.
    void candidates_into(std::uint8_t key, std::vector<std::size_t>& out) const;
};

}  // namespace korvane_core::pluck
