#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "korvane/player/player.hpp"
#include "korvane_core/midi/event.hpp"

namespace korvane::player {

// Plays `events` (in time order) into the player behind `feed` in real time, as live input
// would arrive: a feeder thread hands each event over one render-ahead delay before it is due,
// stamped with its exact frame, from one delay after the player's sample time now. Returns the
// frame at which the last event is due.
//
// Called by the tool's play command on its own thread. The feeder is detached and owns copies of
// everything it touches; it ends after the last event, when it sees `stop` while waiting, or
// when the player has gone, always raising `done` as its last act, so the caller waits for
// `done` before it leaves. A feeder the system cannot start stops the program.
std::uint64_t play_file(const Feed& feed, std::vector<korvane_core::midi::Event> events,
                        std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> done);
std::uint64_t play_file(const Player& player, std::vector<korvane_core::midi::Event> events,
                        std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> done);

}  // namespace korvane::player
