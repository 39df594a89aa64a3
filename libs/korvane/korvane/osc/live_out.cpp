/*
 * Carries timed MIDI messages from the sending side to the one thread that calls the port. `send`
 * pushes onto the current line; the route thread takes the whole queue at once, keeps the messages
 * in a list of its own and calls the port as they fall due. Closing the line ends that thread once
 * it has released the channels.
 */
#include "korvane/osc/live_out.hpp"

#include <algorithm>
#include <utility>

#include "platform/thread.hpp"

namespace korvane::osc {

void RouteLine::push(Due due, const MidiBytes& bytes) {
    {
        std::lock_guard guard(lock_);
        items_.emplace_back(due, bytes);
    }
    changed_.notify_one();
}

void RouteLine::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    changed_.notify_one();
}

RouteLine::Taken RouteLine::wait(Due until) {
    std::unique_lock guard(lock_);
    // The condition is tested before sleeping too, so a push or close that came between two waits
    // is not missed.
    changed_.wait_until(guard, until, [&] { return closed_ || !items_.empty(); });
    Taken taken;
    taken.items.swap(items_);
    taken.closed = closed_;
    return taken;
}

std::optional<Due> RoutePending::earliest() const noexcept {
    if (items_.empty()) return std::nullopt;
    // The first of equal ones: min_element keeps the earliest position among ties.
    return std::ranges::min_element(items_, {}, [](const auto& item) { return item.first; })->first;
}

void RoutePending::send_due(Due now, MidiPort& port) {
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->first <= now) {
            // Of messages due at 5 and then 3, a call at 6 sends the one due at 5 first.
            port(it->second);
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
}

void run_route(RouteLine& line, MidiPort port) {
    platform::thread::raise(platform::thread::Priority::High);
    RoutePending pending;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // With nothing pending the 200 ms only bound the wait, since a push or close ends it
        // sooner.
        const Due until = pending.earliest().value_or(now + std::chrono::milliseconds(200));
        auto taken = line.wait(until);
        // Messages queued before the line closed still count: those already due go out.
        for (const auto& [due, bytes] : taken.items) pending.add(due, bytes);
        // The clock is read again because the wait may have lasted until a message's due time,
        // which the earlier `now` precedes.
        pending.send_due(std::chrono::steady_clock::now(), port);
        if (taken.closed) {
            // Whatever the instrument still holds is released; notes not yet due are not sent.
            for (std::uint8_t c = 0; c < 16; ++c) {
                // Sustain goes up first, as a held pedal would keep notes sounding after all notes
                // off.
                port(MidiBytes{static_cast<std::uint8_t>(0xB0 + c), 64, 0});
                port(MidiBytes{static_cast<std::uint8_t>(0xB0 + c), 123, 0});
            }
            return;
        }
    }
}

void LiveOut::send(Due due, const MidiBytes& bytes) {
    std::lock_guard guard(line_lock_);
    if (line_) line_->push(due, bytes);
}

void LiveOut::hold_pedal(std::uint8_t channel, std::uint8_t controller, std::uint8_t value) noexcept {
    std::size_t row = 0;
    switch (controller) {
        case 64: row = 0; break;
        case 66: row = 1; break;
        case 67: row = 2; break;
        default: return;
    }
    held_[row][channel & 0x0F].store(value, std::memory_order_relaxed);
}

std::uint8_t LiveOut::held(std::size_t row, std::uint8_t channel) const noexcept {
    return held_[row % 3][channel & 0x0F].load(std::memory_order_relaxed);
}

std::shared_ptr<RouteLine> LiveOut::exchange_line(std::shared_ptr<RouteLine> line) {
    std::lock_guard guard(line_lock_);
    // The old line comes back still open: its route thread runs on until `close` is called on it.
    return std::exchange(line_, std::move(line));
}

}  // namespace korvane::osc
