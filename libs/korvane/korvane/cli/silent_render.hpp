#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "korvane_core/midi/event.hpp"

namespace korvane {

// Why a render with notes can come out silent throughout: the sound's layers listen on other
// MIDI channels than the file plays on. Called by the render command once the take is made;
// allocates only its text.

// The channels of `events` that play notes, bit c for MIDI channel c + 1.
std::uint16_t note_channels(std::span<const korvane_core::midi::Event> events) noexcept;

// "the render is silent throughout: the file plays on MIDI channels 1 and 2, and the sound's
// layers listen on channels 15 and 16", with `listening` the channels the sound answers (bit c
// for channel c + 1; all sixteen for a sound of one layer, "the sound listens on every channel").
std::string silent_render_text(std::uint16_t playing, std::uint16_t listening);

}  // namespace korvane
