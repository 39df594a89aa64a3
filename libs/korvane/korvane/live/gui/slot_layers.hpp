#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/live/slot.hpp"
#include "korvane_core/stream/layers/settings.hpp"

// The slot layers pop-up: whether one slot sounds, its level, octave and delay in the mix and the
// MIDI channels it listens to. It reads a copy of the slot's mix record and answers with at most
// one press a frame, which the application carries out and reports; it keeps nothing itself.
// Window thread; the texts allocate.
namespace korvane::live::gui {

// One of the three stepping rows: what it shows and what its two buttons ask for.
struct LayerStepper {
    std::string_view label;
    std::string value;
    LayerEdit minus;
    LayerEdit plus;
    std::string_view hint;
};

// The Level, Octave and Delay rows for a mix record, in that order. The level and the octave
// always carry their sign, the delay never does.
std::array<LayerStepper, 3> layer_steppers(const korvane_core::stream::layers::LayerSettings& mix);

// "All" is ticked exactly when every channel is; a channel's own tick shows only while "All" is
// not, so the first click on a channel makes it the only one rather than taking it away.
bool all_channels_ticked(std::uint16_t mask);
bool channel_ticked(std::uint16_t mask, std::size_t channel);

// "Slot {letter}: {name}".
std::string slot_layers_title(std::size_t slot, std::string_view name);

// Draws the pop-up's contents under its title; the press of this frame, if any.
std::optional<LayerEdit> slot_layers(const korvane_core::stream::layers::LayerSettings& mix, bool on);

}  // namespace korvane::live::gui
