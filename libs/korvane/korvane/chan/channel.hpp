#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include <concurrentqueue/concurrentqueue.h>

// Unbounded multi-producer channels with one receiver: live events and commands into the
// player's renderer, requests from the OSC server, news of video jobs.
//
// `Sender::send` may allocate (the queue grows in blocks) but never waits; it keeps the order of
// the items each thread sends. `Receiver::try_receive` never waits, allocates or frees, so the
// audio thread may poll it. Items still queued when the last end goes are destroyed with it, on
// whichever thread drops that end.
namespace korvane::chan {

namespace detail {

template <class T>
struct Shared {
    moodycamel::ConcurrentQueue<T> queue;
    std::atomic<bool> receiver_alive{true};
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> channel();

template <class T>
class Sender {
public:
    // Queues `item`; false (and the item is dropped) once the receiving end is gone.
    bool send(T item) const {
        if (!shared_->receiver_alive.load(std::memory_order_acquire)) return false;
        shared_->queue.enqueue(std::move(item));
        return true;
    }

    // Senders are cloned freely: every copy feeds the same receiver.
    Sender(const Sender&) = default;
    Sender& operator=(const Sender&) = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = default;

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Sender(std::shared_ptr<detail::Shared<T>> shared) noexcept : shared_(std::move(shared)) {}

    std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
public:
    // The next queued item, or nothing when the channel is empty.
    std::optional<T> try_receive() noexcept {
        if (!shared_) return std::nullopt;
        T item;
        if (!shared_->queue.try_dequeue(item)) return std::nullopt;
        return item;
    }

    // Moves the next queued item into `out`; false when the channel is empty. For items that
    // have no cheap empty state to build an optional from.
    bool try_receive_into(T& out) noexcept { return shared_ && shared_->queue.try_dequeue(out); }

    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();

    explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) noexcept : shared_(std::move(shared)) {}

    void close() noexcept {
        if (shared_) shared_->receiver_alive.store(false, std::memory_order_release);
    }

    std::shared_ptr<detail::Shared<T>> shared_;
};

// A new channel: its first sending end and its one receiving end.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto shared = std::make_shared<detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace korvane::chan
