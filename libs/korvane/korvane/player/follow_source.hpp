#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "korvane/player/transport.hpp"

namespace korvane::player {

// The position the MIDI output follower plays a loaded file by in the desktop program: the
// file transport's place on the player's clock, while MIDI out is on (`midi_out`, the
// application's switch) and the transport plays steadily: no seek pending, the clock past the
// last seek target, neither ended nor stopped. Made on the application's thread from a clone
// of the transport; asked on the follower's thread, where it reads atomics only and allocates
// nothing. The function is the follower's `midiout::PositionSource`, spelt out so that the
// player does not depend on the MIDI output that sits above it.
std::move_only_function<std::optional<double>()> follow_source(const Transport& transport, std::shared_ptr<const std::atomic<bool>> midi_out);

// One answer of that source: the transport's `cells` read at sample time `now` of a clock
// running at `rate`, with the MIDI-out switch `midi_out`.
std::optional<double> follow_position(const Transport::Cells& cells, std::uint64_t now, double rate, bool midi_out) noexcept;

}  // namespace korvane::player
