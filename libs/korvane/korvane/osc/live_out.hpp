#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// The route of OSC notes to a MIDI output port, for an external instrument: the OSC receive loop
// hands timed 3-byte messages to a thread of their own, which sends each to the port when it is
// due. The receive thread calls `LiveOut::send` and reads the switch; the owner of the OSC server
// switches the route (`OscIn::route`); the route thread alone calls the port.
namespace korvane::osc {

using Due = std::chrono::steady_clock::time_point;
using MidiBytes = std::array<std::uint8_t, 3>;

// What sends one 3-byte message to a MIDI output port; owned and called by the route thread
// only. The application wraps its output port in one.
using MidiPort = std::move_only_function<void(const MidiBytes&)>;

// The hand-over between the receive loop and one route thread: messages in arrival order and
// whether the sending side let go. Closing wakes the waiting thread at once.
class RouteLine {
public:
    void push(Due due, const MidiBytes& bytes);
    void close();

    struct Taken {
        std::vector<std::pair<Due, MidiBytes>> items;
        bool closed = false;
    };
    // Waits until a message is queued, the line is closed or `until` passes; gives what was
    // queued, in order.
    Taken wait(Due until);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<Due, MidiBytes>> items_;
    bool closed_ = false;
};

// The route thread's messages not yet due, in arrival order.
class RoutePending {
public:
    void add(Due due, const MidiBytes& bytes) { items_.emplace_back(due, bytes); }
    bool empty() const noexcept { return items_.empty(); }
    // The earliest due instant (nothing when empty).
    std::optional<Due> earliest() const noexcept;
    // Sends, in arrival order (not due order), every message due at or before `now`; the rest
    // stay.
    void send_due(Due now, MidiPort& port);

private:
    std::deque<std::pair<Due, MidiBytes>> items_;
};

// The route thread's body: takes messages from `line` and sends each to `port` when it is due;
// when the line closes, silences the port (sustain off and all notes off on the 16 channels)
// and returns without sending what was still pending.
void run_route(RouteLine& line, MidiPort port);

// The route state one OSC server shares with its receive thread: the switch, the line to the
// running route thread, and the last sustain, sostenuto and soft values received for each
// channel whichever way notes went. Nothing here allocates but `send` (the line grows).
class LiveOut {
public:
    // Receive thread: queues a message on the route thread's line; dropped when there is none.
    void send(Due due, const MidiBytes& bytes);

    // Whether notes go to the MIDI output port instead of the engine.
    bool routed() const noexcept { return routed_.load(std::memory_order_acquire); }
    void set_routed(bool on) noexcept { routed_.store(on, std::memory_order_release); }

    // Receive thread: notes the value of controller 64, 66 or 67 on `channel` (others ignored).
    void hold_pedal(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) noexcept;
    // The held value of pedal row `row` (0 sustain, 1 sostenuto, 2 soft) on `channel`.
    std::uint8_t held(std::size_t row, std::uint8_t channel) const noexcept;

    // Owner: puts in a new line (none to end the route), giving back the old one.
    std::shared_ptr<RouteLine> exchange_line(std::shared_ptr<RouteLine> line);

private:
    std::atomic<bool> routed_{false};
    std::array<std::array<std::atomic<std::uint8_t>, 16>, 3> held_{};
    std::mutex line_lock_;
    std::shared_ptr<RouteLine> line_;  // under line_lock_
};

}  // namespace korvane::osc
