#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include "korvane_base/numeric.hpp"

namespace orvik::tube {

// A tabulated smooth function (or N functions sharing one abscissa grid) read by cubic Hermite
// interpolation. Each point holds, for every function, its value and its derivative already
// multiplied by the spacing 1/inv_step. Lookups are valid for x0 <= x < x1; the last point lies
// exactly at x1.
template <std::size_t N>
struct Curve {
    std::vector<double> points;  // 2N doubles per point
    double x0 = 0.0;
    double x1 = 0.0;
    double inv_step = 1.0;

    // Value and derivative by x of function f at x (x0 <= x < x1).
    std::pair<double, double> at(double x, std::size_t f = 0) const {
        const double u = (x - x0) * inv_step;
        auto i = korvane_base::saturating_cast<std::size_t>(u);
        // Rounding can put x just below x1 onto the last point; read the last interval then.
        const std::size_t last = points.size() / (2 * N) - 1;
        if (i >= last) i = last - 1;
        const double t = u - static_cast<double>(i);
        const double* p0 = points.data() + i * 2 * N + 2 * f;
        const double* p1 = p0 + 2 * N;
        const double y0 = p0[0], d0 = p0[1], y1 = p1[0], d1 = p1[1];
        const double a = d1 + d0 - 2.0 * (y1 - y0);
        const double b = 3.0 * (y1 - y0) - 2.0 * d0 - d1;
        const double value = ((a * t + b) * t + d0) * t + y0;
        const double deriv = ((3.0 * a * t + 2.0 * b) * t + d0) * inv_step;
        return {value, deriv};
    }
};

}  // namespace orvik::tube
