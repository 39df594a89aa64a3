/*
 * Designs the equaliser's biquads and evaluates their power gain at a frequency. Each design takes
 * its shared terms from cookbook and passes its raw coefficients through divided, which scales
 * them so that a0 is 1. make chooses the design for a band and limits its frequency; the designs
 * themselves limit nothing.
 */
#include "korvane_core/eq/section.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "korvane_base/fatal.hpp"

namespace korvane_core::eq {

namespace {

// A is the square root of the linear amplitude gain, hence the 40 in its exponent: 12 dB gives A
// of about 1.995 and an amplitude gain A x A of about 3.98. c and s are the cosine and sine of the
// design frequency in radians per sample.
struct Cookbook {
    double A, c, s;
};

Cookbook cookbook(double f, double gain_db, double rate) {
    const double w0 = 2.0 * std::numbers::pi * f / rate;
    return {std::pow(10.0, gain_db / 40.0), std::cos(w0), std::sin(w0)};
}

Section divided(double a0, double a1, double a2, double b0, double b1, double b2) {
    return Section{a1 / a0, a2 / a0, b0 / a0, b1 / a0, b2 / a0};
}

}  // namespace

Section Section::low_shelf(double f, double gain_db, double rate) {
    const auto [A, c, s] = cookbook(f, gain_db, rate);
    // At 0 dB A is 1 and the numerator equals the denominator, so the section passes its input
    // unchanged.
    const double root = 2.0 * std::sqrt(A) * (s / std::sqrt(2.0));
    return divided((A + 1) + (A - 1) * c + root, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - root,
                   A * ((A + 1) - (A - 1) * c + root), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - root));
}

// The low shelf mirrored in frequency: c changes sign throughout, and the two middle coefficients
// are negated.
Section Section::high_shelf(double f, double gain_db, double rate) {
    const auto [A, c, s] = cookbook(f, gain_db, rate);
    const double root = 2.0 * std::sqrt(A) * (s / std::sqrt(2.0));
    return divided((A + 1) - (A - 1) * c + root, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - root,
                   A * ((A + 1) + (A - 1) * c + root), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - root));
}

Section Section::peak(double f, double gain_db, double q, double rate) {
    const auto [A, c, s] = cookbook(f, gain_db, rate);
    const double alpha = s / (2.0 * q);
    // A multiplies alpha above and divides it below, so a boost and a cut of the same size undo
    // each other. q must not be zero.
    return divided(1 + alpha / A, -2 * c, 1 - alpha / A, 1 + alpha * A, -2 * c, 1 - alpha * A);
}

Section Section::make(std::size_t band, double gain_db, double rate) {
    if (band >= bands.size()) korvane_base::fatal("equaliser band out of range");
    const double limit = 0.45 * rate;
    // At a rate of 8000 the limit is 3600 Hz, which moves both the 4000 Hz peak and the high shelf
    // down to it.
    if (band == 0) return low_shelf(std::min(limit, low_shelf_corner), gain_db, rate);
    if (band == 7) return high_shelf(std::min(limit, high_shelf_corner), gain_db, rate);
    return peak(std::min(limit, bands[band].frequency), gain_db, 0.9, rate);
}

double Section::power_at(double f, double rate) const {
    const double w = 2.0 * std::numbers::pi * f / rate;
    // z1 and z2 stand for z^-1 and z^-2 on the unit circle, hence the negative angle.
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = b0 + b1 * z1 + b2 * z2;
    const std::complex<double> den = 1.0 + a1 * z1 + a2 * z2;
    return std::norm(num) / std::norm(den);
}

}  // namespace korvane_core::eq
