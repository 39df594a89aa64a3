/*
 * Turns a strike's partials and microphone weights into one decibel figure, and into a gain that
 * corrects the strike. With a measured table, the result of early_level goes to law_gain, which
 * finds its target through law_place. Without one, ratio_gain compares two energy sums read
 * straight from the body's spectra. Both gains end in held and so share its limits. Nothing is
 * kept between calls except the lists a caller passes in.
 */
#include "piano_engine/stream/synth/sound/level.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace piano_engine::stream::synth {
namespace {

// The limits apply before the power, so regulation 0 gives exactly 1, and 0.5 turns a wanted gain
// of 4 into 2.5^0.5, about 1.58.
double held(double g, double regulation) noexcept { return std::pow(std::min(std::max(g, 0.4), 2.5), regulation); }

}  // namespace

double early_level(const regulate::BodyResponse& body, std::span<const model::Partial> partials,
                   std::span<const Weights> weights, std::span<const float> shares) {
    LevelScratch scratch;
    return early_level(body, partials, weights, shares, scratch);
}

double early_level(const regulate::BodyResponse& body, std::span<const model::Partial> partials,
                   std::span<const Weights> weights, std::span<const float> shares, LevelScratch& scratch) {
    // The shortest span sets the count, so no index runs past any of the three.
    const std::size_t n = std::min({partials.size(), weights.size(), shares.size()});
    std::vector<regulate::EnergyRecord>& records = scratch.records;
    records.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const model::Partial& p = partials[i];
        records.push_back({{p.amplitude * std::cos(p.phase), p.amplitude * std::sin(p.phase)}, p.frequency, p.decay,
                           weights[i].right, weights[i].quadrature, weights[i].left, shares[i]});
    }
    // The floor keeps the logarithm finite: zero energy reads 10 * -30 = -300 dB.
    return 10.0 * std::log10(std::max(body.early_energy(records, scratch.terms), 1e-30));
}

LawPlace law_place(std::uint8_t v) noexcept {
    const std::size_t j = v >= 95 ? 3 : v >= 70 ? 2 : v >= 45 ? 1 : 0;
    const double lo = LAW_VELOCITIES[j], hi = LAW_VELOCITIES[j + 1];
    // Velocity 60 lands in segment 1 with t = 15 / 25 = 0.6; velocity 0 would give -0.8 and is
    // held at -0.5.
    return {j, std::min(std::max((static_cast<double>(v) - lo) / (hi - lo), -0.5), 1.5)};
}

double law_gain(const LawRow& row, std::uint8_t velocity, double early_db, double regulation) noexcept {
    const LawPlace p = law_place(velocity);
    const double level = row[p.segment] + p.t * (row[p.segment + 1] - row[p.segment]);
    // Dividing by 20 makes this an amplitude gain: a strike 6 dB under its target asks for about
    // 2.
    return held(std::pow(10.0, (level - early_db) / 20.0), regulation);
}

double ratio_gain(const regulate::BodyResponse& body, std::span<const model::Partial> partials,
                  std::span<const Weights> weights, double regulation) noexcept {
    const double w = body.bin_width;
    const std::size_t bins = body.power.size();
    const std::size_t n = std::min(partials.size(), weights.size());
    double P = 0, Q = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const model::Partial& p = partials[i];
        const double at = p.frequency / w;
        // The cap comes before the cast because converting a double too large for the integer type
        // is undefined.
        const std::size_t b = at > 0 ? static_cast<std::size_t>(std::min(std::floor(at), 1e18)) : 0;
        if (b + 1 >= bins) continue;
        const float x = static_cast<float>(at - static_cast<double>(b));
        const auto lerp = [x](auto lo, auto hi) { return lo * (1.0f - x) + hi * x; };
        const std::complex<float> A = lerp(body.spectrum_left[b], body.spectrum_left[b + 1]);
        const std::complex<float> Bs = lerp(body.spectrum_right[b], body.spectrum_right[b + 1]);
        const float C = lerp(body.power[b], body.power[b + 1]);
        // Squared amplitude times the integral of exp(-decay * t) over one unit of time; a decay
        // of 2 gives a factor of about 0.43.
        const double e = p.amplitude * p.amplitude * (1.0 - std::exp(-p.decay)) / std::max(p.decay, 1e-9);
        const float l = weights[i].left, r = weights[i].right, q = weights[i].quadrature;
        const float m = (l + r) / 4.0f, nq = q / 4.0f;
        const std::complex<float> left{l + m * A.real() - nq * A.imag(), m * A.imag() + nq * A.real()};
        const std::complex<float> right{r + m * Bs.real() - nq * Bs.imag(), q + m * Bs.imag() + nq * Bs.real()};
        // P adds direct and body power as if they never interfered, while Q takes them summed with
        // their phases. With a body response of zero both come to e * (l² + r² + q²) / 2, so the
        // gain is 1.
        P += e * static_cast<double>((m * m + nq * nq) * C + (l * l + r * r + q * q) / 2.0f);
        Q += (e / 2.0) * static_cast<double>(std::norm(left) + std::norm(right));
    }
    return held(P > 0 && Q > 0 ? std::sqrt(P / Q) : 1.0, regulation);
}

}  // namespace piano_engine::stream::synth
