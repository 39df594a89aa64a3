#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace korvane::player {

// The clock every producer of timed events reads the player's sample time from. The output
// fill (or, in host mode, the host render) writes it; everyone else reads it without a lock.
//
// Outside host mode the sample time extrapolates from the latest fill at the nominal rate: the
// frames the output had taken then, plus the wall time since. The pair (frames at the fill, its
// time) is published as one unit under a sequence counter, so a reader never mixes two fills
// and never waits: it only tries again while a publish is half written. Neither side allocates.
class OutputClock {
public:
    // Starts now, every number at 0.
    OutputClock(double rate, bool host) noexcept;

    OutputClock(const OutputClock&) = delete;
    OutputClock& operator=(const OutputClock&) = delete;

    double rate() const noexcept { return rate_; }
    bool host() const noexcept { return host_; }

    // Nanoseconds of the monotonic clock since the start.
    std::uint64_t elapsed_ns() const noexcept;

    // Output side: counts `frames` more frames taken from the ring (or delivered to the host);
    // returns the new total.
    std::uint64_t take(std::uint64_t frames) noexcept;
    std::uint64_t frames_taken() const noexcept { return frames_taken_.load(std::memory_order_acquire); }

    // Output side, one thread: records that the output had taken `frames` frames at `fill_ns`
    // nanoseconds after the start.
    void publish(std::uint64_t frames, std::uint64_t fill_ns) noexcept;
    // The same with the present instant and the frames taken now.
    void publish_now() noexcept { publish(frames_taken(), elapsed_ns()); }

    // The player's sample time now: in host mode the frames taken; otherwise the frames at the
    // latest fill plus the time since it at the nominal rate, rounded down.
    std::uint64_t now() const noexcept { return now_at(elapsed_ns()); }
    // The same for an instant `t_ns` after the start; 0 before the first fill; a fill later than
    // `t_ns` counts as no time elapsed, and a result beyond 64 bits saturates.
    std::uint64_t now_at(std::uint64_t t_ns) const noexcept;

    struct Fill {
        std::uint64_t frames = 0;
        std::uint64_t time_ns = 0;
    };
    // The latest published fill, never half of one fill and half of another.
    Fill latest_fill() const noexcept;

private:
    const std::chrono::steady_clock::time_point start_;
    const double rate_;
    const bool host_;
    std::atomic<std::uint64_t> frames_taken_{0};
    // Odd while a publish is under way.
    std::atomic<std::uint32_t> sequence_{0};
    std::atomic<std::uint64_t> fill_frames_{0};
    std::atomic<std::uint64_t> fill_ns_{0};
};

}  // namespace korvane::player
