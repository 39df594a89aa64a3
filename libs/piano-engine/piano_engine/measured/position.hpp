#pragma once
#include <algorithm>
#include <cstddef>
#include <span>

namespace piano_engine::measured {

// Number of entries of an ascending list that are at most x (a NaN x counts every entry).
inline std::size_t count_at_most(std::span<const double> list, double x) noexcept {
    return static_cast<std::size_t>(std::ranges::upper_bound(list, x) - list.begin());
}

// Where a value lies in an ascending list of layer velocities (or keys): `count` entries are at
// most x; between two entries, the lower and upper index and the upper one's weight; outside the
// list, the end entry with weight 0. The measured look-ups all place velocities this way.
struct Position {
    std::size_t count;
    std::size_t lower;
    std::size_t upper;
    double weight;
};

inline Position position_in(std::span<const double> list, double x) noexcept {
    const std::size_t n = list.size();
    const std::size_t i = count_at_most(list, x);
    if (n == 0) return {0, 0, 0, 0.0};
    if (i == 0) return {0, 0, std::min<std::size_t>(1, n - 1), 0.0};
    if (i == n) return {n, n - 1, n - 1, 0.0};
    return {i, i - 1, i, (x - list[i - 1]) / (list[i] - list[i - 1])};
}

}  // namespace piano_engine::measured
