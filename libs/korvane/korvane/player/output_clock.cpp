#include "korvane/player/output_clock.hpp"

#include <cmath>
#include <limits>

#include "korvane_base/numeric.hpp"

namespace korvane::player {

OutputClock::OutputClock(double rate, bool host) noexcept
    : start_(std::chrono::steady_clock::now()), rate_(rate), host_(host) {}

std::uint64_t OutputClock::elapsed_ns() const noexcept {
    const auto d = std::chrono::steady_clock::now() - start_;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

std::uint64_t OutputClock::take(std::uint64_t frames) noexcept {
    return frames_taken_.fetch_add(frames, std::memory_order_acq_rel) + frames;
}

void OutputClock::publish(std::uint64_t frames, std::uint64_t fill_ns) noexcept {
    const std::uint32_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    // Release stores (not a fence, which the thread sanitizer cannot follow): a reader that sees
    // either new value also sees the odd sequence before it, and tries again.
    fill_frames_.store(frames, std::memory_order_release);
    fill_ns_.store(fill_ns, std::memory_order_release);
    sequence_.store(s + 2, std::memory_order_release);
}

OutputClock::Fill OutputClock::latest_fill() const noexcept {
    for (;;) {
        const std::uint32_t before = sequence_.load(std::memory_order_acquire);
        if (before & 1U) continue;
        // Acquire loads keep the second look at the sequence after them.
        Fill f{fill_frames_.load(std::memory_order_acquire), fill_ns_.load(std::memory_order_acquire)};
        if (sequence_.load(std::memory_order_relaxed) == before) return f;
    }
}

std::uint64_t OutputClock::now_at(std::uint64_t t_ns) const noexcept {
    if (host_) return frames_taken();
    // Nothing to extrapolate from until the first fill: a slow device's first fill may come long
    // after the start, and counting from the start would stamp early events late and make the
    // clock step back at that fill.
    if (sequence_.load(std::memory_order_acquire) == 0) return 0;
    const Fill f = latest_fill();
    const std::uint64_t since = t_ns > f.time_ns ? t_ns - f.time_ns : 0;
    const double extra = std::floor(static_cast<double>(since) * 1e-9 * rate_);
    const auto frames = korvane_base::saturating_cast<std::uint64_t>(extra);
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    return frames > MAX - f.frames ? MAX : f.frames + frames;
}

}  // namespace korvane::player
