#include "korvane_core/eq/section.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "korvane_base/fatal.hpp"

namespace korvane_core::eq {

Section Section::make(std::size_t band, double gain_db, double rate) {
    if (band >= bands.size()) korvane_base::fatal("equaliser band out of range");
    const double A = std::pow(10.0, gain_db / 40.0);
    const double limit = 0.45 * rate;
    double f0 = bands[band].frequency;
    if (band == 0) f0 = low_shelf_corner;
    if (band == 7) f0 = high_shelf_corner;
    f0 = std::min(limit, f0);
    const double w0 = 2.0 * std::numbers::pi * f0 / rate;
    const double c = std::cos(w0);
    const double s = std::sin(w0);

    double a0, a1, a2, b0, b1, b2;
    if (band == 0 || band == 7) {
        const double alpha = s / std::sqrt(2.0);
        const double root = 2.0 * std::sqrt(A) * alpha;
        if (band == 0) {
            b0 = A * ((A + 1) - (A - 1) * c + root);
            b1 = 2 * A * ((A - 1) - (A + 1) * c);
            b2 = A * ((A + 1) - (A - 1) * c - root);
            a0 = (A + 1) + (A - 1) * c + root;
            a1 = -2 * ((A - 1) + (A + 1) * c);
            a2 = (A + 1) + (A - 1) * c - root;
        } else {
            b0 = A * ((A + 1) + (A - 1) * c + root);
            b1 = -2 * A * ((A - 1) + (A + 1) * c);
            b2 = A * ((A + 1) + (A - 1) * c - root);
            a0 = (A + 1) - (A - 1) * c + root;
            a1 = 2 * ((A - 1) - (A + 1) * c);
            a2 = (A + 1) - (A - 1) * c - root;
        }
    } else {
        const double alpha = s / 1.8;
        b0 = 1 + alpha * A;
        b1 = -2 * c;
        b2 = 1 - alpha * A;
        a0 = 1 + alpha / A;
        a1 = -2 * c;
        a2 = 1 - alpha / A;
    }
    return Section{a1 / a0, a2 / a0, b0 / a0, b1 / a0, b2 / a0};
}

double Section::power_at(double f, double rate) const {
    const double w = 2.0 * std::numbers::pi * f / rate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = b0 + b1 * z1 + b2 * z2;
    const std::complex<double> den = 1.0 + a1 * z1 + a2 * z2;
    return std::norm(num) / std::norm(den);
}

}  // namespace korvane_core::eq
