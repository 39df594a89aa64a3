#include "korvane_core/body/response.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

#include "korvane_base/fft.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/body/modes.hpp"
#include "korvane_core/params/knob_value.hpp"

namespace korvane_core::body {

namespace {

using params::knob_value;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Adds gain × B^k × sin(kω) for every k, by the two-term recurrence of a decaying sine.
void add_mode(std::vector<double>& h, const Mode& m, double rate) {
    const double b = std::exp(-6.907 / (m.ring * rate));
    const double w = kTwoPi * m.freq / rate;
    const double c1 = 2.0 * b * std::cos(w);
    const double c2 = b * b;
    double y2 = 0.0;                            // y at k - 2
    double y1 = m.gain * b * std::sin(w);       // y at k - 1
    if (h.size() > 1) h[1] += y1;
    for (std::size_t k = 2; k < h.size(); ++k) {
        const double y = c1 * y1 - c2 * y2;
        h[k] += y;
        y2 = y1;
        y1 = y;
    }
}

// The cookbook second-order high-pass with Q = 1/√2, run once over h from rest.
void high_pass(std::vector<double>& h, double corner, double rate) {
    const double wc = kTwoPi * corner / rate;
    const double cw = std::cos(wc);
    const double alpha = std::sin(wc) / std::numbers::sqrt2;
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + cw) / 2.0 / a0;
    const double b1 = -(1.0 + cw) / a0;
    const double b2 = b0;
    const double a1 = -2.0 * cw / a0;
    const double a2 = (1.0 - alpha) / a0;
    double s1 = 0.0, s2 = 0.0;  // transposed direct form II
    for (double& x : h) {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        x = y;
    }
}

// The 1/f-weighted mean power gain over 60 Hz to 8 kHz, from an FFT of h zero-padded to at
// least twice its length (so the bins resolve the modes' peaks).
double weighted_power(const std::vector<double>& h, double rate) {
    const std::size_t len = std::bit_ceil(2 * h.size());
    const auto plan = korvane_base::fft::RealFft<double>::plan(len, korvane_base::fft::Uses::forward);
    std::vector<double> padded(len, 0.0);
    std::copy(h.begin(), h.end(), padded.begin());
    std::vector<std::complex<double>> spectrum(plan->bins());
    plan->forward(padded.data(), spectrum.data());
    double power = 0.0, weight = 0.0;
    for (std::size_t k = 0; k < len / 2; ++k) {
        const double f = static_cast<double>(k) * rate / static_cast<double>(len);
        if (f < 60.0 || f > 8000.0) continue;
        power += std::norm(spectrum[k]) / f;
        weight += 1.0 / f;
    }
    return power / std::max(weight, 1e-300);
}

}  // namespace

std::vector<float> response_at(std::span<const double> values, double rate, std::uint64_t seed, bool second_side) {
    const auto modes = modes_at(values, seed, second_side);
    double longest = 0.0;
    for (const auto& m : modes) longest = korvane_base::nan_max(longest, m.ring);
    const double seconds = std::min(80.0 * longest / 60.0, 1.5);
    const auto n = std::max<std::size_t>(1, korvane_base::saturating_cast<std::size_t>(std::floor(seconds * rate)));

    std::vector<double> h(n, 0.0);
    for (const auto& m : modes)
        if (m.freq < 0.45 * rate) add_mode(h, m, rate);

    const double corner = knob_value(values, "body_air") / knob_value(values, "body_size");
    high_pass(h, corner, rate);
    if (knob_value(values, "body_reflex") >= 0.5) high_pass(h, corner, rate);

    const double power = weighted_power(h, rate);
    if (power > 0.0) {
        const double scale = std::sqrt(power);
        for (double& x : h) x /= scale;
    }
    return {h.begin(), h.end()};
}

}  // namespace korvane_core::body
