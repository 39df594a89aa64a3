#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

// One answer from a worker thread: a dialog's choice, a render's result, a take writer's
// message. The worker holds the sender, the window's thread polls the receiver once a frame.
//
// The receiver tells apart the three things a frame must know: the answer has come, nothing has
// come yet, or the worker went without answering (it failed or was stopped), so a caller never
// waits for an answer that cannot come. Either end may be dropped first; the last one frees
// the pair's one allocation, made when the pair is made. `send` and `try_receive` never
// allocate, lock or wait; `wait` blocks the calling thread and is for shutting down, never for
// a frame.
namespace korvane::chan {

// Nothing has come yet; the worker is still at it.
struct Waiting {};
// The sender is gone without a value, or the value was taken before.
struct Gone {};

template <class T>
using Polled = std::variant<Waiting, T, Gone>;

namespace detail {

enum class OneState : std::uint8_t { empty, full, closed };

template <class T>
struct OneShared {
    std::atomic<OneState> state{OneState::empty};
    std::atomic<bool> receiver_alive{true};
    std::optional<T> value;  // written once by the sender before `state` becomes full
};

}  // namespace detail

template <class T>
class OneSender;
template <class T>
class OneReceiver;
template <class T>
std::pair<OneSender<T>, OneReceiver<T>> oneshot();

template <class T>
class OneSender {
public:
    // Hands the answer over; false when the receiver is gone (the answer is dropped then) or
    // this sender has sent before.
    bool send(T value) {
        if (!shared_ || !shared_->receiver_alive.load(std::memory_order_acquire)) return false;
        shared_->value.emplace(std::move(value));
        shared_->state.store(detail::OneState::full, std::memory_order_release);
        shared_->state.notify_all();
        shared_.reset();
        return true;
    }

    OneSender(OneSender&&) noexcept = default;
    OneSender& operator=(OneSender&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    OneSender(const OneSender&) = delete;
    OneSender& operator=(const OneSender&) = delete;
    ~OneSender() { close(); }

private:
    template <class U>
    friend std::pair<OneSender<U>, OneReceiver<U>> oneshot();

    explicit OneSender(std::shared_ptr<detail::OneShared<T>> shared) noexcept : shared_(std::move(shared)) {}

    // A sender dropped without sending tells the receiver that nothing will come.
    void close() noexcept {
        if (!shared_) return;
        shared_->state.store(detail::OneState::closed, std::memory_order_release);
        shared_->state.notify_all();
        shared_.reset();
    }

    std::shared_ptr<detail::OneShared<T>> shared_;
};

template <class T>
class OneReceiver {
public:
    // The answer once it has come (and Gone on every later call), Waiting before, Gone when the
    // sender went without one.
    Polled<T> try_receive() noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (!shared_) return Gone{};
        switch (shared_->state.load(std::memory_order_acquire)) {
            case detail::OneState::empty:
                return Waiting{};
            case detail::OneState::full: {
                Polled<T> out{std::in_place_index<1>, std::move(*shared_->value)};
                close();
                return out;
            }
            case detail::OneState::closed:
                break;
        }
        close();
        return Gone{};
    }

    // Blocks until the answer comes or the sender goes; never Waiting.
    Polled<T> wait() noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (shared_) shared_->state.wait(detail::OneState::empty, std::memory_order_acquire);
        return try_receive();
    }

    OneReceiver(OneReceiver&&) noexcept = default;
    OneReceiver& operator=(OneReceiver&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    OneReceiver(const OneReceiver&) = delete;
    OneReceiver& operator=(const OneReceiver&) = delete;
    ~OneReceiver() { close(); }

private:
    template <class U>
    friend std::pair<OneSender<U>, OneReceiver<U>> oneshot();

    explicit OneReceiver(std::shared_ptr<detail::OneShared<T>> shared) noexcept : shared_(std::move(shared)) {}

    void close() noexcept {
        if (!shared_) return;
        shared_->receiver_alive.store(false, std::memory_order_release);
        shared_.reset();
    }

    std::shared_ptr<detail::OneShared<T>> shared_;
};

// A new one-answer channel: the worker's end and the caller's end.
template <class T>
std::pair<OneSender<T>, OneReceiver<T>> oneshot() {
    auto shared = std::make_shared<detail::OneShared<T>>();
    return {OneSender<T>(shared), OneReceiver<T>(shared)};
}

}  // namespace korvane::chan
