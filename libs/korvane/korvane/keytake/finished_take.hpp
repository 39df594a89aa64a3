#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "korvane/keytake/key_take.hpp"
#include "korvane_core/midi/event_kind.hpp"

namespace korvane::keytake {

// A recorded take made ready to be heard again: its events timed in seconds from the first
// note on, in time order, and its length. Shared read-only with the take player.
struct FinishedTake {
    struct Timed {
        double time = 0.0;
        korvane_core::midi::EventKind kind;

        friend bool operator==(const Timed&, const Timed&) = default;
    };

    std::vector<Timed> events;
    double length = 0.0;
};

// Ends a recorded `list` (times in frames at `rate`) at frame `end`: the take starts at its
// first note on, so silence before the playing is dropped while the pedals already pressed
// then come back at 0; later events keep their distance from it, capped at the length; the
// length runs to `end`, at least 0.05 s; notes still sounding and pedals still down are
// released at the length, so a replay never leaves anything hanging. Nothing when the list
// holds no note on. Shared by the desktop program and the plug-in; pure, allocates the result.
std::optional<FinishedTake> finish(const std::vector<Played>& list, std::uint64_t end, double rate);

}  // namespace korvane::keytake
