#pragma once
#include <atomic>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include <concurrentqueue/concurrentqueue.h>

#include "korvane_base/futex.hpp"

// An unbounded queue between threads that its owner can close: any number of threads send, any
// number receive, and each item reaches exactly one receiver. Closing wakes every waiting
// receiver and makes every later receive and send fail at once, whatever is still queued, so a
// thread serving the channel can be joined without waiting for the queue to empty.
//
// Shared by whoever holds it (usually through a shared_ptr), from any thread. `send` never waits
// and takes no lock; it allocates only when the queue outgrows the blocks it already has.
// `try_receive` neither waits, allocates, frees nor locks, so a sound thread may poll; the
// waiting receives sleep on a futex, `receive_until` no longer than its deadline. Items still
// queued are destroyed with the channel.
namespace korvane_base {

template <class T>
class ClosingChannel {
public:
    // `capacity`: items the queue holds before it needs more memory.
    explicit ClosingChannel(std::size_t capacity = 0) : queue_(capacity) {}
    ClosingChannel(const ClosingChannel&) = delete;
    ClosingChannel& operator=(const ClosingChannel&) = delete;

    // Queues `item` and wakes one waiting receiver; false (the item dropped) once closed.
    bool send(T item) {
        if (closed()) return false;
        if (!queue_.enqueue(std::move(item))) return false;
        news_.fetch_add(1);
        if (sleepers_.load() != 0) futex_wake(news_, 1);
        return true;
    }

    // From now on every send and receive fails; waiting receivers wake.
    void close() noexcept {
        closed_.store(true);
        news_.fetch_add(1);
        futex_wake(news_, INT_MAX);
    }

    bool closed() const noexcept { return closed_.load(); }

    // The next queued item, or nothing when none is queued or the channel is closed.
    std::optional<T> try_receive() noexcept {
        if (closed()) return std::nullopt;
        std::optional<T> item(std::in_place);
        if (!queue_.try_dequeue(*item)) return std::nullopt;
        return item;
    }

    // The next item, waiting as long as it takes; nothing once the channel is closed.
    std::optional<T> receive() noexcept { return wait(nullptr); }

    // The next item, waiting at most until `deadline`; nothing after it or once closed.
    std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) noexcept { return wait(&deadline); }

private:
    std::optional<T> wait(const std::chrono::steady_clock::time_point* deadline) noexcept {
        for (;;) {
            // Announced before looking, so that a sender either sees a sleeper and wakes it or
            // has already counted its item in `news_`, which then differs from `seen` and the
            // futex returns at once (all sequentially consistent).
            sleepers_.fetch_add(1);
            const std::uint32_t seen = news_.load();
            if (auto item = try_receive(); item || closed()) {
                sleepers_.fetch_sub(1);
                return item;
            }
            if (deadline) {
                const auto left = *deadline - std::chrono::steady_clock::now();
                if (left <= left.zero()) {
                    sleepers_.fetch_sub(1);
                    return std::nullopt;
                }
                futex_wait_for(news_, seen, left);
            } else {
                futex_wait(news_, seen);
            }
            sleepers_.fetch_sub(1);
        }
    }

    moodycamel::ConcurrentQueue<T> queue_;
    std::atomic<std::uint32_t> news_{0};  // bumped by every send and by close: the futex word
    std::atomic<std::uint32_t> sleepers_{0};
    std::atomic<bool> closed_{false};
};

}  // namespace korvane_base
