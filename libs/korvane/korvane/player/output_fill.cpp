#include "korvane/player/output_fill.hpp"

#include <algorithm>
#include <array>

#include "korvane_base/fatal.hpp"

namespace korvane::player {

namespace {

// Frames moved per step between the rings and the device buffer, through the stack.
constexpr std::size_t CHUNK = 256;

}  // namespace

OutputFill::OutputFill(std::shared_ptr<SpscRing<float>> ring, std::shared_ptr<Stats> stats,
                       std::shared_ptr<OutputClock> clock, std::shared_ptr<WakeCounter> wake, double rate,
                       std::shared_ptr<SpscRing<float>> tap)
    : ring_(std::move(ring)),
      stats_(std::move(stats)),
      clock_(std::move(clock)),
      wake_(std::move(wake)),
      tap_(std::move(tap)),
      step_(static_cast<float>(1.0 / (0.005 * rate))),
      ns_per_frame_(1e9 / rate) {
    if (!ring_ || !stats_ || !clock_ || !wake_) korvane_base::fatal("an output fill needs its ring, statistics, clock and wake counter");
}

void OutputFill::operator()(std::span<float> buffer, std::size_t channels) noexcept {
    if (channels == 0) korvane_base::fatal("an output device has no channels");
    const std::size_t frames = buffer.size() / channels;
    Stats& stats = *stats_;

    // Only from the third call on: the first fills of a device can be one-off odd sizes.
    if (stats.fill_calls.fetch_add(1, std::memory_order_relaxed) >= 2) stats.note_fill(frames);
    const float target = stats.mute.load(std::memory_order_relaxed) != 0 ? 0.0f : 1.0f;

    const std::size_t n = std::min(frames, ring_->available() / 2);
    std::array<float, 2 * CHUNK> chunk;
    for (std::size_t done = 0; done < n;) {
        const std::size_t m = std::min(CHUNK, n - done);
        ring_->pop(std::span(chunk).first(2 * m));
        for (std::size_t i = 0; i < m; ++i) {
            // Silence never moves the gain: a fade spans frames that carry sound.
            if (gain_ != target) gain_ = gain_ < target ? std::min(gain_ + step_, target) : std::max(gain_ - step_, target);
            float* frame = buffer.data() + (done + i) * channels;
            frame[0] = chunk[2 * i] * gain_;
            if (channels >= 2) frame[1] = chunk[2 * i + 1] * gain_;
            std::fill(frame + std::min<std::size_t>(channels, 2), frame + channels, 0.0f);
        }
        done += m;
    }
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n * channels), buffer.end(), 0.0f);

    const std::uint64_t asked_before = stats.frames_asked.fetch_add(frames, std::memory_order_relaxed);
    if (n < frames && stats.counting.load(std::memory_order_relaxed) != 0) {
        stats.dropouts.fetch_add(1, std::memory_order_relaxed);
        stats.add_dropout(asked_before + n);
        // A call that comes within half its own length of the one before is the output making up
        // for a late wake-up: the ring had no time to refill, however fast the engine is.
        const double gap = static_cast<double>(clock_->elapsed_ns() - last_fill_ns_);
        if (gap < 0.5 * static_cast<double>(frames) * ns_per_frame_)
            stats.dropouts_after_late_wake.fetch_add(1, std::memory_order_relaxed);
    }

    if (tap_) {
        // What does not fit is lost: the writer is behind, and the fill never waits for it.
        const std::size_t copy = std::min(frames, tap_->free_space() / 2);
        const std::size_t right = channels >= 2 ? 1 : 0;
        for (std::size_t done = 0; done < copy;) {
            const std::size_t m = std::min(CHUNK, copy - done);
            for (std::size_t i = 0; i < m; ++i) {
                const float* frame = buffer.data() + (done + i) * channels;
                chunk[2 * i] = frame[0];
                chunk[2 * i + 1] = frame[right];
            }
            tap_->push(std::span<const float>(chunk).first(2 * m));
            done += m;
        }
    }

    const std::uint64_t total = clock_->take(n);
    last_fill_ns_ = clock_->elapsed_ns();
    clock_->publish(total, last_fill_ns_);
    wake_->bump();
}

}  // namespace korvane::player
