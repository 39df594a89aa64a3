#pragma once
#include <algorithm>
#include <cmath>
#include <concepts>
#include <limits>

namespace korvane_base {

// Float to integer conversion that never invokes undefined behaviour: NaN gives 0 and values
// outside the target's range give its nearest bound. Truncates toward zero like a cast.
template <std::integral Int, std::floating_point Float>
constexpr Int saturating_cast(Float x) noexcept {
    if (std::isnan(x)) return 0;
    constexpr auto lo = std::numeric_limits<Int>::min();
    constexpr auto hi = std::numeric_limits<Int>::max();
    if (x <= static_cast<Float>(lo)) return lo;
    // hi may not be representable; the float nearest to it is at least hi, so >= catches overflow.
    if (x >= static_cast<Float>(hi)) return hi;
    return static_cast<Int>(x);
}

// Minimum and maximum that ignore a NaN operand: the other one is returned (both NaN gives NaN).
template <std::floating_point Float>
constexpr Float nan_min(Float a, Float b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

template <std::floating_point Float>
constexpr Float nan_max(Float a, Float b) noexcept {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b > a ? b : a;
}

// x held within [lo, hi]. NaN passes through, so a NaN setting shows up as NaN sound instead of
// a made-up value; when lo > hi, hi wins.
constexpr double limit(double x, double lo, double hi) noexcept { return std::min(std::max(x, lo), hi); }

// a + b for unsigned counts (frames, clock times), held at the largest value instead of wrapping.
template <std::unsigned_integral Uint>
constexpr Uint add_saturating(Uint a, Uint b) noexcept {
    return a > std::numeric_limits<Uint>::max() - b ? std::numeric_limits<Uint>::max() : a + b;
}

}  // namespace korvane_base
