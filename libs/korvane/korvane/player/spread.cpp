/*
 * Sorts values into equal steps and answers counts and quantiles from those counters alone.
 * Readers walk the counters one by one while the writer may go on, so a result can mix older and
 * newer counts.
 */
#include "korvane/player/spread.hpp"

#include <algorithm>
#include <cmath>

namespace korvane::player {

void Spread::note(double value) noexcept {
    // The negated test also catches NaN, for which every ordered comparison is false.
    if (!(value > 0.0)) value = 0.0;
    const double at = std::floor(value / step_);
    // Compared as a double before the cast, because a value too large for size_t must not be
    // converted. With a step of 0.005, 0.0123 lands in step 2 and 5.0 in the last, 399.
    const std::size_t i = at < static_cast<double>(STEPS - 1) ? static_cast<std::size_t>(at) : STEPS - 1;
    counts_[i].fetch_add(1, std::memory_order_relaxed);
    double seen = worst_.load(std::memory_order_relaxed);
    while (value > seen && !worst_.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

std::uint64_t Spread::count() const noexcept {
    std::uint64_t n = 0;
    for (const auto& c : counts_) n += c.load(std::memory_order_relaxed);
    return n;
}

std::uint64_t Spread::from(double value) const noexcept {
    const double at = value > 0.0 ? std::floor(value / step_) : 0.0;
    std::uint64_t n = 0;
    for (std::size_t i = at < static_cast<double>(STEPS - 1) ? static_cast<std::size_t>(at) : STEPS - 1; i < STEPS; ++i)
        n += counts_[i].load(std::memory_order_relaxed);
    return n;
}

// With 5 values, q = 0.5 gives ceil(2.5), so the third smallest is wanted.
double Spread::quantile(double q) const noexcept {
    const std::uint64_t n = count();
    if (n == 0) return 0.0;
    // The rank of the wanted value, 1-based: at least the first, at most the last.
    const auto rank = std::clamp<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(n))), 1, n);
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < STEPS; ++i) {
        seen += counts_[i].load(std::memory_order_relaxed);
        // A step's edge can exceed everything noted: a lone 0.012 with step 0.005 has the edge
        // 0.015 and is reported as 0.012.
        if (seen >= rank) return i + 1 == STEPS ? worst() : std::min(static_cast<double>(i + 1) * step_, worst());
    }
    return worst();
}

}  // namespace korvane::player
