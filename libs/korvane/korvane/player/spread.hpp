#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace korvane::player {

// How a measured value spreads: counts in equal steps from 0 (the last step takes everything
// above) and the largest value, for a median or p99 afterwards. One writer notes values on the
// audio path with relaxed atomic adds (no lock, no allocation); any thread reads at any time.
class Spread {
public:
    static constexpr std::size_t STEPS = 400;

    // `step`: the width of one step, in the unit of the values.
    explicit Spread(double step) noexcept : step_(step) {}
    Spread(const Spread&) = delete;
    Spread& operator=(const Spread&) = delete;

    // NaN and negative values count as 0.
    void note(double value) noexcept;

    std::uint64_t count() const noexcept;
    // The upper edge of the step that holds the q-th share of the values (q from 0 to 1), the
    // largest value for the last step; 0 while nothing is noted.
    double quantile(double q) const noexcept;
    double worst() const noexcept { return worst_.load(std::memory_order_relaxed); }
    // Values noted in the steps from the one holding `value` on (so some may lie a step below it).
    std::uint64_t from(double value) const noexcept;

private:
    const double step_;
    std::array<std::atomic<std::uint64_t>, STEPS> counts_{};
    std::atomic<double> worst_{0.0};
};

}  // namespace korvane::player
