#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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
        double t = 0.0;
        const double* p0 = interval(x, t) + 2 * f;
        return hermite(p0, p0 + 2 * N, t);
    }

    // Value and derivative of both functions of a two-function curve at x, the interval found once.
    std::pair<std::pair<double, double>, std::pair<double, double>> at_both(double x) const
        requires(N == 2)
    {
        double t = 0.0;
        const double* p0 = interval(x, t);
        return {hermite(p0, p0 + 4, t), hermite(p0 + 2, p0 + 6, t)};
    }

private:
    // The first point of the interval holding x, and x's place t in it (0 <= t < 1 in range).
    const double* interval(double x, double& t) const {
        const double u = (x - x0) * inv_step;
        // In range u lies in [0, last); the guards keep any other argument (NaN included) inside
        // the table, and rounding that puts x just below x1 onto the last point reads the last
        // interval.
        const std::size_t last = points.size() / (2 * N) - 1;
        std::size_t i = 0;
        if (u >= static_cast<double>(last)) i = last - 1;
        else if (u > 0.0) i = static_cast<std::size_t>(static_cast<std::int64_t>(u));
        t = u - static_cast<double>(i);
        return points.data() + i * 2 * N;
    }

    std::pair<double, double> hermite(const double* p0, const double* p1, double t) const {
        const double y0 = p0[0], d0 = p0[1], y1 = p1[0], d1 = p1[1];
        const double a = d1 + d0 - 2.0 * (y1 - y0);
        const double b = 3.0 * (y1 - y0) - 2.0 * d0 - d1;
        const double value = ((a * t + b) * t + d0) * t + y0;
        const double deriv = ((3.0 * a * t + 2.0 * b) * t + d0) * inv_step;
        return {value, deriv};
    }
};

}  // namespace orvik::tube
