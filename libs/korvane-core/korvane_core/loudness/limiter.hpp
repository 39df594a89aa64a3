#pragma once
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace korvane_core::loudness {

// The output limiter: a stereo look-ahead peak limiter that keeps every output sample at or under
// a ceiling. The signal is delayed by 5 ms so that the gain is already down when a peak leaves;
// the gain then holds for the look-ahead and recovers with a 200 ms release. An input gain that
// ramps linearly across each block lets callers change their level without clicks.
//
// Slow level-follow mode (the live configuration, `live`) adds a second gain that follows
// sustained limiting down and rises only at a fixed dB per second, so a long loud passage does
// not pump back up while single peaks still release fast.
//
// One stream per limiter, owned by one thread at a time: state carries from block to block and
// there is no reset. Made on a control thread (it allocates its delay line); `run` is for the
// rendering thread.
class Limiter {
public:
    // The ceiling of the live player, its host renderer, part renders and the tool: -1 dBFS.
    static constexpr float LIVE_CEILING = 0.891f;

    // Plain mode. A rate that is 0, negative or not a number gives a one-frame look-ahead.
    static Limiter with_ceiling(double rate, float ceiling);
    // The live configuration: LIVE_CEILING in slow mode, the follower's coefficient
    // 1 - exp(-1 / (0.25 rate)) per frame and its rise 5 dB per second (5 / rate dB per frame).
    static Limiter live(double rate);

    // Limits a block in place and returns its smallest applied gain (1.0 for an empty block).
    // `right` must be at least as long as `left`, and `gains`, when not empty, receives every
    // frame's applied gain and must be as long too. The output is the input delayed by
    // `lookahead()` frames; the first frames of a fresh limiter are silence. No output sample's
    // magnitude exceeds the ceiling.
    // Allocates nothing; denormals are flushed for the duration.
    float run(std::span<float> left, std::span<float> right, float gain_start, float gain_end,
              std::span<float> gains = {}) noexcept;

    std::size_t lookahead() const noexcept { return history_.size(); }
    float ceiling() const noexcept { return ceiling_; }

private:
    Limiter(std::size_t lookahead, float ceiling, float release);

    std::vector<std::pair<float, float>> delay_;
    std::vector<float> history_;
    double sum_;
    std::size_t pos_ = 0;
    std::size_t hold_ = 0;
    float ceiling_;
    float target_ = 1.0f;
    float release_;
    float follow_level_db_ = 0.0f;
    // Slow mode: the follower's coefficient per frame (0 = off), and the dB per frame by which the
    // follower, and in deep limiting the target gain, may rise.
    float follow_ = 0.0f;
    float follow_rise_db_ = 0.0f;
};

}  // namespace korvane_core::loudness
