#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvane_core/midi/event.hpp"

namespace korvane_core::midi {

struct Parsed {
    std::vector<Event> events;  // in time order; simultaneous events in track order, then file order
    std::size_t ignored = 0;    // channel messages that play no note and are no pedal
    std::size_t dropped = 0;    // sounding note-ons outside A0 to C8 (keys 21 to 108)
};

// Turns the bytes of a Standard MIDI File (format 0, 1 or 2) into timed note and pedal events,
// or "invalid MIDI file: …" when the bytes cannot be read. Reads nothing but the bytes.
// With `channel` (0 to 15) only that channel's messages count: the events and both counts cover
// it alone, while tempo changes on any track still time them.
std::expected<Parsed, std::string> parse(std::span<const std::uint8_t> bytes,
                                         std::optional<std::uint8_t> channel = std::nullopt);

}  // namespace korvane_core::midi
