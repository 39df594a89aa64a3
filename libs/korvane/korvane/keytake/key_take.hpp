#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "korvane_core/midi/event_kind.hpp"

// What the player played, kept as events so that it can be heard again (the keyboard take).
namespace korvane::keytake {

struct Played {
    // Frames on the player's output clock.
    std::uint64_t time = 0;
    korvane_core::midi::EventKind kind;

    friend bool operator==(const Played&, const Played&) = default;
};

// The recorder every live input writes into while a take is recorded: the MIDI input callback,
// the on-screen keyboard and its pedals. Shared between the application and the MIDI input; one
// lock, taken once per event and by the application to start and end a take. The MIDI channel
// is not kept. Not for the audio thread (recording appends to a growing list).
class KeyTake {
public:
    // Appends the event while a take is recorded; ignored otherwise. Channel levels are never
    // kept (and do not even take the lock).
    void played(std::uint64_t time, korvane_core::midi::EventKind kind);

    bool recording() const;

    // Starts a take with an empty list (a take already under way starts again).
    void start();
    // Ends the take and hands over its events; nothing when none was recorded.
    std::optional<std::vector<Played>> finish();

private:
    mutable std::mutex lock_;
    std::optional<std::vector<Played>> list_;
};

}  // namespace korvane::keytake
