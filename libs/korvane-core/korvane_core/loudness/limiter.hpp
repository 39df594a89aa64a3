#pragma once
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "korvane_base/denormals.hpp"
#include "korvane_base/fatal.hpp"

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

    // `run`, telling `each(j, gain)` of every frame j as soon as its output is in left[j] and
    // right[j] and its applied gain is `gain`: a caller that measures the output can do so inside
    // the limiter's own loop, where its work overlaps the limiter's instead of following it.
    template <class Each>
    float run_each(std::span<float> left, std::span<float> right, float gain_start, float gain_end,
                   Each&& each) noexcept;

    std::size_t lookahead() const noexcept { return history_.size(); }
    float ceiling() const noexcept { return ceiling_; }

private:
    Limiter(std::size_t lookahead, float ceiling, float release);

    std::vector<std::pair<float, float>> delay_;
    std::vector<float> history_;
    double sum_;
    // The targets of the turn in progress summed in the order they were written: at the turn's
    // end, exactly the sum of the history read from its first place to its last.
    double turn_ = 0.0;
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

namespace limiter_detail {

inline constexpr float FLOOR_GAIN = 0.000001f;

inline float to_db(float gain) noexcept { return 20.0f * std::log10(std::max(gain, FLOOR_GAIN)); }
inline float from_db(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

inline float finite_or_zero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

inline float at_most(float x, float ceiling) noexcept { return std::fabs(x) > ceiling ? std::copysign(ceiling, x) : x; }

}  // namespace limiter_detail

template <class Each>
float Limiter::run_each(std::span<float> left, std::span<float> right, float gain_start, float gain_end,
                        Each&& each) noexcept {
    const std::size_t n = left.size();
    if (right.size() < n) korvane_base::fatal("Limiter::run: the right channel is shorter than the left");
    if (n == 0) return 1.0f;

    korvane_base::FlushDenormals flush;
    const std::size_t lookahead = history_.size();
    const double length = static_cast<double>(lookahead);
    const bool slow = follow_ > 0.0f;
    const float step = (gain_end - gain_start) / static_cast<float>(n);
    float smallest = 1.0f;

    // The state in locals for the loop: written through the members, every sample's stores to
    // the blocks would oblige the compiler to read them back.
    std::pair<float, float>* const delay = delay_.data();
    float* const history = history_.data();
    const float ceiling = ceiling_;
    const float release = release_;
    double sum = sum_;
    double turn = turn_;
    std::size_t pos = pos_;
    std::size_t hold = hold_;
    float target = target_;
    float follow_level_db = follow_level_db_;
    // The mean of the targets changes only when the running sum does, which at rest (every
    // target 1) it does not: the division is made again only then.
    double divided_sum = sum;
    float mean = static_cast<float>(sum / length);

    for (std::size_t j = 0; j < n; ++j) {
        const float g = gain_start + static_cast<float>(j) * step;
        const float a = limiter_detail::finite_or_zero(left[j] * g);
        const float b = limiter_detail::finite_or_zero(right[j] * g);
        const float peak = std::max(std::fabs(a), std::fabs(b));

        if (peak > ceiling) {
            target = std::min(target, ceiling / peak);
            hold = lookahead;
        } else if (hold > 0) {
            --hold;
        } else if (slow && follow_level_db < -2.0f) {
            // Deep, sustained limiting releases at the follower's dB rate, not exponentially.
            target = limiter_detail::from_db(std::min(limiter_detail::to_db(target) + follow_rise_db_, 0.0f));
        } else if (target < 1.0f) {
            const float next = target + (1.0f - target) * release;
            target = (slow && 1.0f - next < 0.001f) ? 1.0f : next;
        }

        float applied = target;
        if (slow && !(target >= 1.0f && follow_level_db >= 0.0f)) {
            const float target_db = limiter_detail::to_db(target);
            if (follow_level_db > target_db) {
                follow_level_db += (target_db - follow_level_db) * follow_;
            } else {
                follow_level_db = std::min(follow_level_db + follow_rise_db_, target_db);
            }
            applied = std::min(target, limiter_detail::from_db(follow_level_db));
        }

        // The applied gain is the mean of the last L targets, so it glides down over the
        // look-ahead and has reached a peak's target by the time that peak leaves the delay.
        sum += static_cast<double>(applied - history[pos]);
        history[pos] = applied;
        turn += static_cast<double>(applied);
        if (std::bit_cast<std::uint64_t>(sum) != std::bit_cast<std::uint64_t>(divided_sum)) {
            divided_sum = sum;
            mean = static_cast<float>(sum / length);
        }
        const float gain = std::min(mean, 1.0f);

        const auto [da, db] = delay[pos];
        delay[pos] = {a, b};

        if (++pos == lookahead) {
            pos = 0;
            // Summed afresh once per turn so the rounding of the running sum never accumulates.
            // Every place of the history was written in this turn, from the first to the last, so
            // the sum kept as they were written is the sum of the history read in that order: it
            // is added up along the way rather than in a loop here, which every later frame
            // would wait for.
            sum = turn;
            turn = 0.0;
        }

        // The mean of L targets each at most ceiling / peak can still round a hair above
        // ceiling / peak, and the product above the ceiling; the bound is a promise, so it is
        // kept exactly. Samples under it are left as they are.
        left[j] = limiter_detail::at_most(da * gain, ceiling);
        right[j] = limiter_detail::at_most(db * gain, ceiling);
        each(j, gain);
        smallest = std::min(smallest, gain);
    }
    sum_ = sum;
    turn_ = turn;
    pos_ = pos;
    hold_ = hold;
    target_ = target;
    follow_level_db_ = follow_level_db;
    return smallest;
}

}  // namespace korvane_core::loudness
