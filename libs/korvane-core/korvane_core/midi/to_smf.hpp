#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "korvane_core/midi/event.hpp"

namespace korvane_core::midi {

// The notes and pedals of a recording as a Standard MIDI File: format 0, one track, 480 ticks a
// quarter note at 120 quarter notes a minute (960 ticks a second), a tempo event first, running
// status. Events are taken in time order (stable, so equal times keep the list's order); note
// on, note off and the three pedals are written, the other kinds skipped. A note on of velocity
// 0 is written with velocity 1, so that no reader takes it for a note off; keys and values
// above 127 are written as 127. Allocates; any thread.
std::vector<std::uint8_t> to_smf(std::span<const Event> events);

}  // namespace korvane_core::midi
