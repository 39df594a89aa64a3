/*
 * Carries retired things through a ring from the rendering thread to whoever destroys them, so
 * their destructors need not run while a block renders. `push` publishes a thing by advancing
 * `tail_`; `destroy_retired` empties slots up to that point and frees them by advancing `head_`.
 * `SetAside` only adjusts a separate count, which `has_room` and `push` do not consult.
 */
#include "korvane_core/stream/layers/reclaim.hpp"

#include <utility>

namespace korvane_core::stream::layers {

// One slot stays unused so that a full ring and an empty one look different.
ReclaimQueue::ReclaimQueue(std::size_t capacity) : ring_(capacity + 1) {}

bool ReclaimQueue::has_room(std::size_t count) const noexcept {
    const std::size_t size = ring_.size();
    // Adding `size` keeps the unsigned difference from wrapping: with size 5, tail 1 and head 4,
    // (1 + 5 - 4) % 5 gives 2 used.
    const std::size_t used = (tail_.load(std::memory_order_relaxed) + size - head_.load(std::memory_order_acquire)) % size;
    return used + count < size;
}

bool ReclaimQueue::push(Retired& thing) noexcept {
    if (!has_room()) return false;
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    // The slot was emptied (left holding monostate) by a housekeeper, so assigning into it only
    // moves.
    ring_[tail] = std::move(thing);
    // A moved-from variant keeps its old alternative, so it is reset to leave the caller's empty.
    thing = std::monostate{};
    tail_.store((tail + 1) % ring_.size(), std::memory_order_release);
    return true;
}

std::size_t ReclaimQueue::destroy_retired() noexcept {
    const std::lock_guard turn(housekeepers_);
    std::size_t head = head_.load(std::memory_order_relaxed);
    // Read once, so things pushed during this pass wait for the next.
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    std::size_t count = 0;
    while (head != tail) {
        ring_[head] = std::monostate{};
        head = (head + 1) % ring_.size();
        // Advanced only after the destructor returns, so `push` cannot refill a slot still being
        // destroyed.
        head_.store(head, std::memory_order_release);
        ++count;
    }
    return count;
}

std::size_t ReclaimQueue::waiting() const noexcept {
    const std::size_t size = ring_.size();
    return (tail_.load(std::memory_order_acquire) + size - head_.load(std::memory_order_acquire)) % size;
}

SetAside::SetAside(std::shared_ptr<ReclaimQueue> queue, std::size_t count) noexcept
    : queue_(std::move(queue)), count_(count) {
    if (queue_) queue_->set_aside(count_);
}

SetAside::SetAside(SetAside&& other) noexcept
    : queue_(std::move(other.queue_)), count_(std::exchange(other.count_, 0)) {}

SetAside& SetAside::operator=(SetAside&& other) noexcept {
    if (this != &other) {
        // Its own places go back first, while `queue_` still names their queue.
        give_back();
        queue_ = std::move(other.queue_);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

SetAside::~SetAside() { give_back(); }

void SetAside::give_back() noexcept {
    if (queue_ && count_ != 0) queue_->give_back(count_);
    // Zeroed so that the destructor does not give the same places back twice.
    count_ = 0;
}

}  // namespace korvane_core::stream::layers
