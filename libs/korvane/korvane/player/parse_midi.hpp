#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "korvane_core/midi/event_kind.hpp"

namespace korvane::player {

// The events one MIDI message stands for, in a fixed room (the most any message gives is the
// 91 of an all-notes-off), so decoding allocates nothing.
class MidiKinds {
public:
    static constexpr std::size_t ROOM = 91;

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    const korvane_core::midi::EventKind& operator[](std::size_t i) const noexcept { return kinds_[i]; }
    const korvane_core::midi::EventKind* begin() const noexcept { return kinds_.data(); }
    const korvane_core::midi::EventKind* end() const noexcept { return kinds_.data() + size_; }

    // Stops the program past ROOM: only the decoder fills this, and it never gives more.
    void push_back(korvane_core::midi::EventKind kind) noexcept;

private:
    std::array<korvane_core::midi::EventKind, ROOM> kinds_{};
    std::size_t size_ = 0;
};

// Decodes one MIDI message from a port or the OSC server: notes on the 88 piano keys (21 to
// 108), the sustain, sostenuto and soft pedals, and all-sound-off and all-notes-off as a release
// of every key and pedal. Reads at most the first three bytes and ignores the channel (the
// caller takes it from the status byte). Running status, other controllers and system messages
// give nothing. Safe on any thread; allocates nothing.
MidiKinds parse_midi(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace korvane::player
