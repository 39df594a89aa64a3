#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "korvane/player/output_fill.hpp"
#include "korvane/player/spread.hpp"

namespace korvane::player {

// The pacer's view of time: nanoseconds on a monotonic clock, and a sleep until such an instant.
// Tests hand in a fake pair so the schedule can be checked exactly.
struct PacerTime {
    std::function<std::uint64_t()> now;
    std::function<void(std::uint64_t)> sleep_until;
};

// The steady clock and `std::this_thread::sleep_until` on it.
PacerTime steady_pacer_time();

// The output of silent mode: takes 480 frames from the ring every 480 / rate seconds (10 ms at
// 48000 Hz) and throws them away, so the player's clock runs without a device. The schedule is
// counted from a fixed start, so a late wake-up is made up by the next calls instead of piling
// up as lateness.
//
// Made on the pacer thread (its buffer is allocated here); `pass` then allocates nothing and
// waits only in its sleep. With `lateness`, each fill's delay past its due time is noted there
// (in milliseconds, from the clock reading the schedule takes anyway).
class SilentPacer {
public:
    static constexpr std::size_t FRAMES = 480;

    SilentPacer(OutputFill& fill, double rate, PacerTime time = steady_pacer_time(), Spread* lateness = nullptr);

    // One call of the fill, then a sleep until the next call is due (none when it is overdue).
    void pass() noexcept;

private:
    OutputFill& fill_;
    const double rate_;
    PacerTime time_;
    std::vector<float> buffer_;
    std::uint64_t start_ns_;
    std::uint64_t due_ns_;  // when the next fill is due
    std::uint64_t k_ = 1;
    Spread* lateness_;
};

// The pacer thread's body: raises itself to audio priority and passes until `stop` is raised.
void silent_pacer(OutputFill& fill, double rate, const std::atomic<bool>& stop, Spread* lateness = nullptr) noexcept;

}  // namespace korvane::player
