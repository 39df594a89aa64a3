#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "korvane/midiout/follower.hpp"
#include "korvane/player/owned_thread.hpp"

namespace korvane::midiout {

// Asked every millisecond on the follower thread: the song's position in seconds while it
// plays, nothing while it does not.
using PositionSource = std::move_only_function<std::optional<double>()>;

// The follower thread: steps a Follower every millisecond at the highest normal priority, and
// silences it when stopped. Dropping the handle stops and joins the thread (within about a
// millisecond plus a step). Started and dropped on the application's or the tool's thread.
class Sender {
public:
    static Sender start(Song song, std::unique_ptr<Sink> sink, PositionSource position);

private:
    explicit Sender(player::OwnedThread thread) noexcept : thread_(std::move(thread)) {}

    player::OwnedThread thread_;
};

}  // namespace korvane::midiout
