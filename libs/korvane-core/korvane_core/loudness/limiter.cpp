#include "korvane_core/loudness/limiter.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane_core::loudness {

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
    if (right.size() < left.size()) korvane_base::fatal("Limiter::run: the right channel is shorter than the left");
    if (!gains.empty() && gains.size() < left.size()) korvane_base::fatal("Limiter::run: the gains array is shorter than the block");
    if (gains.empty()) return run_each(left, right, gain_start, gain_end, [](std::size_t, float) noexcept {});
    return run_each(left, right, gain_start, gain_end, [&](std::size_t j, float gain) noexcept { gains[j] = gain; });
}

}  // namespace korvane_core::loudness
