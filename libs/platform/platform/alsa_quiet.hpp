#pragma once

namespace platform {

// Stops ALSA from printing its own complaints to stderr (a machine without a sequencer device
// or a sound card, for one): the sound and MIDI layers answer every failure in their own words.
// Called before any ALSA call; only the first call does anything.
void quiet_alsa();

}  // namespace platform
