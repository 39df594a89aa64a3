/*
 * Plays the part of an output device by calling the fill at a steady pace and ignoring what it
 * writes. Each pass fills first, then works out the next due time and sleeps until it. The stop
 * flag is looked at between passes, so a stop may wait for the current sleep to end.
 */
#include "korvane/player/silent_pacer.hpp"

#include <chrono>
#include <cmath>
#include <thread>

#include "korvane_base/numeric.hpp"
#include "platform/thread.hpp"

namespace korvane::player {

PacerTime steady_pacer_time() {
    using Clock = std::chrono::steady_clock;
    return {
        [] { return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count()); },
        [](std::uint64_t ns) { std::this_thread::sleep_until(Clock::time_point(std::chrono::nanoseconds(ns))); },
    };
}

// start_ns_ calls time_ and due_ns_ copies start_ns_, so these members must stay declared in that
// order. The first fill is due at once.
SilentPacer::SilentPacer(OutputFill& fill, double rate, PacerTime time, Spread* lateness)
    : fill_(fill),
      rate_(rate),
      time_(std::move(time)),
      buffer_(2 * FRAMES, 0.0f),
      start_ns_(time_.now()),
      due_ns_(start_ns_),
      lateness_(lateness) {}

void SilentPacer::pass() noexcept {
    fill_(buffer_, 2);
    const std::uint64_t now = time_.now();
    // The fill just made was due at due_ns_; the clock is read after it, which adds the fill's
    // own few microseconds.
    if (lateness_ != nullptr) lateness_->note(now > due_ns_ ? static_cast<double>(now - due_ns_) * 1e-6 : 0.0);
    // Counting from the start rounds once per instant instead of adding up errors: at 44100 Hz a
    // period is about 10884353.74 ns.
    const double due = static_cast<double>(k_) * static_cast<double>(FRAMES) / rate_ * 1e9;
    const std::uint64_t at = korvane_base::add_saturating(start_ns_, korvane_base::saturating_cast<std::uint64_t>(std::round(due)));
    if (now < at) time_.sleep_until(at);
    due_ns_ = at;
    ++k_;
}

void silent_pacer(OutputFill& fill, double rate, const std::atomic<bool>& stop, Spread* lateness) noexcept {
    platform::thread::set_name("silent output");
    platform::thread::raise(platform::thread::Priority::Audio);
    SilentPacer pacer(fill, rate, steady_pacer_time(), lateness);
    while (!stop.load(std::memory_order_acquire)) pacer.pass();
}

}  // namespace korvane::player
