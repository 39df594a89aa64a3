#pragma once
#include <memory>
#include <mutex>
#include <utility>

#include "korvane/player/player.hpp"

// The player the OSC server plays into: its event and command senders, its clock and
// render-ahead delay, its velocity table and its statistics. The server's owner puts a new player
// in when it starts one in place of the old (a new delay, another output), while the server keeps
// its socket, its threads and the requests waiting in it, so nothing sent meanwhile is lost.
//
// Threads. The receive thread holds the lock for the whole of one datagram, so that a datagram's
// notes all reach one player, stamped on one clock; the limiting report takes it to read the
// statistics; the owner takes it to put a player in, waiting at most for one datagram. No audio
// thread ever takes it. Nothing here allocates; the player let go of is released by the owner's
// thread, outside the lock.
namespace korvane::osc {

class PlayerLink {
public:
    PlayerLink(player::Feed feed, std::shared_ptr<player::Stats> stats)
        : feed_(std::move(feed)), stats_(std::move(stats)) {}

    // Any thread but an audio one: `use(feed)` under the lock.
    template <class F>
    decltype(auto) with(F&& use) const {
        std::lock_guard guard(lock_);
        return std::forward<F>(use)(std::as_const(feed_));
    }

    // As `with`, with the player's statistics beside the feed: `use(feed, stats)`.
    template <class F>
    decltype(auto) with_stats(F&& use) const {
        std::lock_guard guard(lock_);
        return std::forward<F>(use)(std::as_const(feed_), *stats_);
    }

    // The owner's thread: puts the new player in and, still under the lock (before any datagram
    // can reach it), runs `then(feed)` on it.
    template <class F>
    void replace(player::Feed feed, std::shared_ptr<player::Stats> stats, F&& then) {
        {
            std::lock_guard guard(lock_);
            std::swap(feed_, feed);
            std::swap(stats_, stats);
            std::forward<F>(then)(std::as_const(feed_));
        }
        // `feed` and `stats` now hold the old player's, let go of here.
    }

    // Any thread but an audio one: the statistics of the player in place now.
    std::shared_ptr<player::Stats> stats() const {
        std::lock_guard guard(lock_);
        return stats_;
    }

private:
    mutable std::mutex lock_;
    player::Feed feed_;
    std::shared_ptr<player::Stats> stats_;
};

}  // namespace korvane::osc
