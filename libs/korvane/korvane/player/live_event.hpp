#pragma once
#include <cstdint>

#include "korvane/chan/channel.hpp"
#include "korvane_core/midi/event_kind.hpp"

namespace korvane::player {

// One timed event for the renderer: when it should sound (frames on the output clock), on which
// MIDI channel (0 to 15) and what. MIDI input, the file transport, keyboard takes, the OSC server
// and the on-screen keyboard all send these on the player's event channel; the renderer orders
// them by time and, for equal times, by arrival.
struct LiveEvent {
    std::uint64_t time = 0;
    std::uint8_t channel = 0;
    korvane_core::midi::EventKind kind;

    friend bool operator==(const LiveEvent&, const LiveEvent&) = default;
};

using EventSender = chan::Sender<LiveEvent>;
using EventReceiver = chan::Receiver<LiveEvent>;

// Floats in the render-ahead ring for a delay of `delay_frames` frames (the delay before any
// raise): room for twice the delay in stereo frames' worth of floats plus a fixed margin, so the
// engine thread can stay ahead through a slow block. Saturates instead of wrapping.
constexpr std::uint64_t ring_capacity(std::uint64_t delay_frames) noexcept {
    constexpr std::uint64_t MARGIN = 24576;
    constexpr std::uint64_t MAX = ~std::uint64_t{0};
    if (delay_frames > (MAX - MARGIN) / 2) return MAX;
    return 2 * delay_frames + MARGIN;
}

}  // namespace korvane::player
