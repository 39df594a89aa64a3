#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "korvane/osc/requests.hpp"

// The requests of one kind that wait for the server's owner, which takes at most one of each kind
// a frame. Any program on the machine may send to the port, so the queue is bounded: a flood holds
// a few hundred kilobytes at most, and a request sent after it waits only for the few ahead of
// it. A request that finds no room is answered at once by the receive thread ("busy"), or let go
// where its kind has no answer. The receive thread offers, the owner takes (any thread); each call
// holds the lock for one move. The queue's storage shrinks as it empties, and what is taken is
// freed by the taker.
namespace korvane::osc {

// Far more than a composing program at work has in flight of one kind (it waits for the answer
// to each), and few enough that the last of them is answered within a few of the window's frames.
inline constexpr std::size_t MOST_WAITING = 16;
// The bytes the requests of one kind may hold together: a few as long as a datagram can make
// them. One request alone always has room.
inline constexpr std::size_t MOST_WAITING_BYTES = 256 << 10;

template <class T>
class RequestQueue {
public:
    // Queues `request`, moved from, when there is room; false, with `request` left as it was,
    // when there is none.
    bool offer(T&& request) {
        const std::size_t bytes = held_bytes(request);
        std::lock_guard guard(lock_);
        if (!waiting_.empty() && (waiting_.size() >= MOST_WAITING || bytes_ + bytes > MOST_WAITING_BYTES)) return false;
        waiting_.push_back(std::move(request));
        bytes_ += bytes;
        return true;
    }

    // The oldest request, or nothing when none waits.
    std::optional<T> take() {
        std::lock_guard guard(lock_);
        if (waiting_.empty()) return std::nullopt;
        std::optional<T> first(std::move(waiting_.front()));
        waiting_.pop_front();
        bytes_ -= held_bytes(*first);
        return first;
    }

private:
    std::mutex lock_;
    std::deque<T> waiting_;   // under lock_
    std::size_t bytes_ = 0;   // under lock_: the held bytes of `waiting_`
};

// The five kinds, as the server holds them.
struct RequestQueues {
    RequestQueue<VideoAsk> video;
    RequestQueue<RenderAsk> render;
    RequestQueue<ChannelsAsk> channels;
    RequestQueue<SpaceAsk> space;
    RequestQueue<PresetAsk> preset;
};

}  // namespace korvane::osc
