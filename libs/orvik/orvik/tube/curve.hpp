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
    // Per interval and function: y0, d0 and the cubic's two upper coefficients a and b, formed
    // once from the points by `seal` rather than on every look-up. A valve evaluation reads four
    // or five of these curves, and each look-up would otherwise form a and b again.
    std::vector<double> cubic;
    std::size_t last = 0;  // the index of the last point
    // `last` as a signed integer and as a double, formed by `seal`: a look-up compares and
    // converts with these, since a conversion between an unsigned 64-bit integer and a double
    // takes a branch and several instructions where a signed one takes one.
    std::int64_t last_index = 0;
    double last_x = 0.0;

    // Forms `cubic` from `points`; every builder calls it once its points are complete.
    void seal() {
        last = points.size() / (2 * N) - 1;
        last_index = static_cast<std::int64_t>(last);
        last_x = static_cast<double>(last_index);
        cubic.assign(4 * N * last, 0.0);
        for (std::size_t i = 0; i < last; ++i) {
            for (std::size_t f = 0; f < N; ++f) {
                const double* p0 = points.data() + i * 2 * N + 2 * f;
                const double* p1 = p0 + 2 * N;
                const double y0 = p0[0], d0 = p0[1], y1 = p1[0], d1 = p1[1];
                double* c = cubic.data() + (i * N + f) * 4;
                c[0] = y0;
                c[1] = d0;
                c[2] = d1 + d0 - 2.0 * (y1 - y0);
                c[3] = 3.0 * (y1 - y0) - 2.0 * d0 - d1;
            }
        }
    }

    // Value and derivative by x of function f at x (x0 <= x < x1).
    std::pair<double, double> at(double x, std::size_t f = 0) const {
        double t = 0.0;
        const double* c = interval(x, t) + 4 * f;
        return hermite(c, t);
    }

    // Value and derivative of both functions of a two-function curve at x, the interval found once.
    std::pair<std::pair<double, double>, std::pair<double, double>> at_both(double x) const
        requires(N == 2)
    {
        double t = 0.0;
        const double* c = interval(x, t);
        return {hermite(c, t), hermite(c + 4, t)};
    }

private:
    // The coefficients of the interval holding x, and x's place t in it (0 <= t < 1 in range).
    const double* interval(double x, double& t) const {
        const double u = (x - x0) * inv_step;
        // In range u lies in [0, last); the guards keep any other argument (NaN included) inside
        // the table, and rounding that puts x just below x1 onto the last point reads the last
        // interval.
        std::int64_t i = 0;
        if (u >= last_x) i = last_index - 1;
        else if (u > 0.0) i = static_cast<std::int64_t>(u);
        t = u - static_cast<double>(i);
        return cubic.data() + static_cast<std::size_t>(i) * 4 * N;
    }

    // The cubic (y0, d0, a, b) at t: value ((a t + b) t + d0) t + y0 and its derivative.
    std::pair<double, double> hermite(const double* c, double t) const {
        const double y0 = c[0], d0 = c[1], a = c[2], b = c[3];
        const double value = ((a * t + b) * t + d0) * t + y0;
        const double deriv = ((3.0 * a * t + 2.0 * b) * t + d0) * inv_step;
        return {value, deriv};
    }
};

}  // namespace orvik::tube
