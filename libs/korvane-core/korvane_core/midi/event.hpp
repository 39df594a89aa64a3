#pragma once
#include <cstdint>

#include "korvane_core/midi/event_kind.hpp"

namespace korvane_core::midi {

// An event read from a file: what happens, when (seconds from the file's start) and on which
// MIDI channel (0 to 15).
struct Event {
    EventKind kind;
    double time = 0.0;
    std::uint8_t channel = 0;

    friend bool operator==(const Event&, const Event&) = default;
};

}  // namespace korvane_core::midi
