#include "korvane_core/loudness/limiter.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "korvane_base/denormals.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane_core::loudness {
namespace {

constexpr float FLOOR_GAIN = 0.000001f;

float to_db(float gain) noexcept { return 20.0f * std::log10(std::max(gain, FLOOR_GAIN)); }
float from_db(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

float finite_or_zero(float x) noexcept { return std::isfinite(x) ? x : 0.0f; }

float at_most(float x, float ceiling) noexcept { return std::fabs(x) > ceiling ? std::copysign(ceiling, x) : x; }

}  // namespace

Limiter::Limiter(std::size_t lookahead, float ceiling, float release)
    : delay_(lookahead, {0.0f, 0.0f}),
      history_(lookahead, 1.0f),
      sum_(static_cast<double>(lookahead)),
      ceiling_(ceiling),
      release_(release) {}

Limiter Limiter::with_ceiling(double rate, float ceiling) {
    std::size_t lookahead = korvane_base::saturating_cast<std::size_t>(std::floor(0.005 * rate));
    if (lookahead == 0) lookahead = 1;
    // For a rate of 0 the formula gives 1 (instant release). A negative or not-a-number rate
    // would give a negative or NaN coefficient that drives the gain out of 0..1, so it gets the
    // same instant release.
    double release = 1.0 - std::exp(-1.0 / (0.2 * rate));
    if (!(release >= 0.0 && release <= 1.0)) release = 1.0;
    return Limiter(lookahead, ceiling, static_cast<float>(release));
}

Limiter Limiter::live(double rate) {
    Limiter limiter = with_ceiling(rate, LIVE_CEILING);
    limiter.follow_ = static_cast<float>(1.0 - std::exp(-1.0 / (0.25 * rate)));
    limiter.follow_rise_db_ = static_cast<float>(5.0 / rate);
    return limiter;
}

float Limiter::run(std::span<float> left, std::span<float> right, float gain_start, float gain_end,
                   std::span<float> gains) noexcept {
    const std::size_t n = left.size();
    if (right.size() < n) korvane_base::fatal("Limiter::run: the right channel is shorter than the left");
    if (!gains.empty() && gains.size() < n) korvane_base::fatal("Limiter::run: the gains array is shorter than the block");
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
        const float a = finite_or_zero(left[j] * g);
        const float b = finite_or_zero(right[j] * g);
        const float peak = std::max(std::fabs(a), std::fabs(b));

        if (peak > ceiling) {
            target = std::min(target, ceiling / peak);
            hold = lookahead;
        } else if (hold > 0) {
            --hold;
        } else if (slow && follow_level_db < -2.0f) {
            // Deep, sustained limiting releases at the follower's dB rate, not exponentially.
            target = from_db(std::min(to_db(target) + follow_rise_db_, 0.0f));
        } else if (target < 1.0f) {
            const float next = target + (1.0f - target) * release;
            target = (slow && 1.0f - next < 0.001f) ? 1.0f : next;
        }

        float applied = target;
        if (slow && !(target >= 1.0f && follow_level_db >= 0.0f)) {
            const float target_db = to_db(target);
            if (follow_level_db > target_db) {
                follow_level_db += (target_db - follow_level_db) * follow_;
            } else {
                follow_level_db = std::min(follow_level_db + follow_rise_db_, target_db);
            }
            applied = std::min(target, from_db(follow_level_db));
        }

        // The applied gain is the mean of the last L targets, so it glides down over the
        // look-ahead and has reached a peak's target by the time that peak leaves the delay.
        sum += static_cast<double>(applied - history[pos]);
        history[pos] = applied;
        if (std::bit_cast<std::uint64_t>(sum) != std::bit_cast<std::uint64_t>(divided_sum)) {
            divided_sum = sum;
            mean = static_cast<float>(sum / length);
        }
        const float gain = std::min(mean, 1.0f);

        const auto [da, db] = delay[pos];
        delay[pos] = {a, b};

        if (++pos == lookahead) {
            pos = 0;
            // Re-sum exactly once per turn so the rounding of the running sum never accumulates.
            double exact = 0.0;
            for (std::size_t i = 0; i < lookahead; ++i) exact += static_cast<double>(history[i]);
            sum = exact;
        }

        // The mean of L targets each at most ceiling / peak can still round a hair above
        // ceiling / peak, and the product above the ceiling; the bound is a promise, so it is
        // kept exactly. Samples under it are left as they are.
        left[j] = at_most(da * gain, ceiling);
        right[j] = at_most(db * gain, ceiling);
        if (!gains.empty()) gains[j] = gain;
        smallest = std::min(smallest, gain);
    }
    sum_ = sum;
    pos_ = pos;
    hold_ = hold;
    target_ = target;
    follow_level_db_ = follow_level_db;
    return smallest;
}

}  // namespace korvane_core::loudness
