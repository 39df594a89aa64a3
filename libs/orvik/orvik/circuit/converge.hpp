#pragma once
#include <cmath>
#include <cstddef>

namespace orvik::circuit {

// The port equations count as solved when every residual is below this many volts.
inline constexpr double solved_residual = 2e-6;

// Largest |x| over the first n entries, NaN entries passed over; 0 when there are none.
inline double largest_abs(const double* x, std::size_t n) noexcept {
    double m = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = std::fabs(x[i]);
        if (a > m) m = a;
    }
    return m;
}

// Largest |x| where a NaN entry makes the result NaN, so that no "small enough" test accepts a
// step that went wrong.
inline double largest_abs_or_nan(const double* x, std::size_t n) noexcept {
    double m = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double a = std::fabs(x[i]);
        if (std::isnan(a)) return a;
        if (a > m) m = a;
    }
    return m;
}

}  // namespace orvik::circuit
