/*
 * Builds per-bin tables of how a body colours sound, then uses them to limit one partial's
 * colouring and to sum the energy of many. with_send fills the spectra, the send and the smoothed
 * powers on one bin grid, and both queries find their place in it through locate and lerp.
 * feed_share measures a partial against the smoothed body power; its result has the same meaning
 * as the share in each EnergyRecord, which early_energy uses to blend between send and full body.
 */
#include "piano_engine/regulate/body_response.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <numbers>

#include "korvane_base/fft.hpp"

namespace piano_engine::regulate {
namespace {

using Cf = std::complex<float>;

constexpr std::size_t SHORTEST_TRANSFORM = 65536;
constexpr int SHARE_STEPS = 32;
constexpr int SHARE_HALVINGS = 12;
// Partials further apart than this beat too fast to matter within the first half second.
constexpr double BEAT_REACH_HZ = 40.0;
constexpr double WINDOW_S = 0.5;

// Where a frequency falls among the bins: the lower bin and the share of the next.
struct At {
    std::size_t i;
    float u;
};

At locate(double frequency, double bin_width) noexcept {
    const double x = frequency / bin_width;
    // Written as a negated test so that NaN also lands on bin 0 and never reaches the cast.
    if (!(x > 0)) return {0, 0.0f};
    const double i = std::floor(x);
    if (i >= 1e18) return {static_cast<std::size_t>(1e18), 0.0f};
    return {static_cast<std::size_t>(i), static_cast<float>(x - i)};
}

template <typename T>
T lerp(const std::vector<T>& t, At a) noexcept {
    // Reads bin i + 1 as well, so callers check that index first, even when the share u is 0.
    return t[a.i] * (1.0f - a.u) + t[a.i + 1] * a.u;
}

std::vector<float> smoothed(const std::vector<float>& v) {
    const std::size_t m = v.size();
    std::vector<double> sums(m + 1, 0.0);
    // With running sums, each window's mean costs one subtraction however wide the window is. They
    // are doubles because small differences are taken between large totals.
    for (std::size_t i = 0; i < m; ++i) sums[i + 1] = sums[i] + v[i];
    std::vector<float> out(m);
    for (std::size_t j = 0; j < m; ++j) {
        const auto [lo, hi] = smoothing_window(j, m);
        out[j] = static_cast<float>((sums[hi] - sums[lo]) / static_cast<double>(hi - lo));
    }
    return out;
}

}  // namespace

HighPass HighPass::at(double rate) noexcept {
    const double w = 2.0 * std::numbers::pi * 300.0 / rate;
    const double c = std::cos(w);
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double a0 = 1.0 + alpha;
    return {static_cast<float>((1.0 + c) / 2.0 / a0), static_cast<float>(-(1.0 + c) / a0),
            static_cast<float>((1.0 + c) / 2.0 / a0), static_cast<float>(-2.0 * c / a0),
            static_cast<float>((1.0 - alpha) / a0)};
}

std::array<std::size_t, 2> smoothing_window(std::size_t j, std::size_t m) noexcept {
    // The cube root of 2, about 1.26, is a third of an octave. Bin 100 gets [79, 126); at bin 10
    // the 8-bin minimum rules and gives [2, 19). For j below m the window holds j itself, so
    // smoothed never divides by zero.
    const double third = std::cbrt(2.0);
    const double jd = static_cast<double>(j);
    const std::size_t lo = std::min(j < 8 ? 0 : j - 8, static_cast<std::size_t>(std::floor(jd / third)));
    const std::size_t hi = std::min(std::max(static_cast<std::size_t>(std::floor(jd * third)) + 1, j + 9), m);
    return {lo, hi};
}

BodyResponse BodyResponse::with_send(std::span<const float> left, std::span<const float> right, const HighPass& hp,
                                     float bypass, double rate) {
    // Rounded up to a power of two that holds the longer response: 100000 samples give 131072
    // points and 65537 bins.
    const std::size_t n = std::max(SHORTEST_TRANSFORM, std::bit_ceil(std::max(left.size(), right.size())));
    const std::size_t bins = n / 2 + 1;
    BodyResponse r;
    r.send.assign(bins, Cf{0, 0});
    // Below 300 Hz the strings reach the listener past the body: the send is the complement of
    // the body's high-pass, scaled by the bypass. No float lies within 7e-46 of 0 but 0 itself.
    const bool sending = bypass != 0.0f;
    if (sending) {
        for (std::size_t k = 0; k < bins; ++k) {
            const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
            const Cf z1(static_cast<float>(std::cos(angle)), static_cast<float>(-std::sin(angle)));  // z^-1
            const Cf z2 = z1 * z1;
            const Cf h = (hp.b0 + hp.b1 * z1 + hp.b2 * z2) / (1.0f + hp.a1 * z1 + hp.a2 * z2);
            r.send[k] = (1.0f - h) * bypass;
        }
    }
    const auto plan = korvane_base::fft::RealFft<float>::plan(n);
    std::vector<float> time(n);
    const auto spectrum_of = [&](std::span<const float> ir) {
        std::fill(time.begin(), time.end(), 0.0f);
        std::copy(ir.begin(), ir.end(), time.begin());
        std::vector<Cf> x(bins);
        plan->forward(time.data(), x.data());
        // Where the send is 1 the body drops out and the bin becomes 1; where it is 0 the body's
        // bin is unchanged.
        if (sending)
            for (std::size_t k = 0; k < bins; ++k) x[k] = x[k] * (1.0f - r.send[k]) + r.send[k];
        return x;
    };
    r.spectrum_left = spectrum_of(left);
    r.spectrum_right = spectrum_of(right);

    std::vector<float> mean(bins), body(bins);
    for (std::size_t k = 0; k < bins; ++k) {
        mean[k] = (std::norm(r.spectrum_left[k]) + std::norm(r.spectrum_right[k])) / 2.0f;
        // Subtracting the send leaves only the part that passed through the body.
        body[k] = (std::norm(r.spectrum_left[k] - r.send[k]) + std::norm(r.spectrum_right[k] - r.send[k])) / 2.0f;
    }
    r.power = smoothed(mean);
    r.body_power = smoothed(body);
    r.bin_width = rate / static_cast<double>(n);
    return r;
}

float BodyResponse::feed_share(double frequency, float x, float y, float z, float allowed) const noexcept {
    const At at = locate(frequency, bin_width);
    if (at.i >= body_power.size() || at.i + 1 >= body_power.size()) return 1.0f;
    const Cf a = lerp(spectrum_left, at);
    const Cf b = lerp(spectrum_right, at);
    const Cf c = lerp(send, at);
    const float e = lerp(body_power, at);
    const Cf drive((x + y) / 4.0f, z / 4.0f);
    const Cf second(y, z);
    // The level expected of a smooth body: its averaged power acts on the drive without regard to
    // phase, added to the mean power of the direct and send paths.
    const float reference = e * std::norm(drive) + (std::norm(x + c * drive) + std::norm(second + c * drive)) / 2.0f;
    if (!(reference > 0)) return 1.0f;
    // Share 0 leaves only the send and share 1 gives the full body spectrum. The square root makes
    // this an amplitude ratio, so an allowed of 2 accepts 0.5 to 2.
    const auto ratio = [&](float s) {
        const float l = std::norm(x + (c + s * (a - c)) * drive);
        const float r = std::norm(second + (c + s * (b - c)) * drive);
        return std::sqrt((l + r) / 2.0f / reference);
    };
    const auto inside = [&](float zs) { return 1.0f / allowed <= zs && zs <= allowed; };
    if (inside(ratio(1.0f))) return 1.0f;

    constexpr float step = 1.0f / SHARE_STEPS;
    float best = 1.0f - step;
    float best_distance = INFINITY;
    // Scans down from 31/32 so that the largest fitting step is met first. The step above it has
    // already failed, with share 1 tested before the loop, so the edge lies between the two.
    for (int i = SHARE_STEPS - 1; i >= 0; --i) {
        const float s = static_cast<float>(i) * step;
        const float zs = ratio(s);
        if (inside(zs)) {
            float lo = s, hi = s + step;
            // lo stays inside the limits and hi outside, so the returned lo always fits. Twelve
            // halvings narrow the 1/32 gap to 1/131072.
            for (int h = 0; h < SHARE_HALVINGS; ++h) {
                const float mid = 0.5f * (lo + hi);
                (inside(ratio(mid)) ? lo : hi) = mid;
            }
            return lo;
        }
        // On a log scale, twice too loud and half as loud are equally far off. When no step fits,
        // the nearest one is returned.
        const float distance = std::fabs(std::log(zs));
        if (distance < best_distance) {
            best_distance = distance;
            best = s;
        }
    }
    return best;
}

double BodyResponse::early_energy(std::span<const EnergyRecord> records) const {
    std::vector<EnergyTerm> terms;
    return early_energy(records, terms);
}

double BodyResponse::early_energy(std::span<const EnergyRecord> records, std::vector<EnergyTerm>& outs) const {
    using Out = EnergyTerm;
    outs.clear();
    if (records.empty()) return 0.0;
    for (const EnergyRecord& rec : records) {
        const Cf drive((rec.left + rec.right) / 4.0f, rec.quadrature / 4.0f);
        const Cf second(rec.right, rec.quadrature);
        // A partial beyond the tables keeps these direct values, with no body added.
        Cf p(rec.left, 0.0f), q = second;
        const At at = locate(rec.frequency, bin_width);
        if (at.i < power.size() && at.i + 1 < power.size()) {
            Cf a = lerp(spectrum_left, at);
            Cf b = lerp(spectrum_right, at);
            if (rec.share != 1.0f) {
                const Cf c = lerp(send, at);
                a = c + rec.share * (a - c);
                b = c + rec.share * (b - c);
            }
            p = rec.left + a * drive;
            q = second + b * drive;
        }
        outs.push_back({rec.frequency, rec.decay, rec.amplitude * std::complex<double>(p), rec.amplitude * std::complex<double>(q)});
    }
    // The pair loop stops at the first partial out of beat reach, which is right only in ascending
    // order. strong_order also gives NaN a fixed place, as the sort needs a consistent ordering.
    std::sort(outs.begin(), outs.end(), [](const Out& l, const Out& r) { return std::strong_order(l.frequency, r.frequency) < 0; });

    double sum = 0;
    for (std::size_t m = 0; m < outs.size(); ++m) {
        for (std::size_t n = m; n < outs.size() && outs[n].frequency - outs[m].frequency <= BEAT_REACH_HZ; ++n) {
            // The exponent of one partial times the conjugate of the other: decays add,
            // frequencies subtract. Near zero the closed form would be 0/0, so its limit, the
            // window length, is used.
            const std::complex<double> s(-(outs[m].decay + outs[n].decay), 2.0 * std::numbers::pi * (outs[m].frequency - outs[n].frequency));
            // The integral of e^(s t) over the window.
            const std::complex<double> w = std::abs(s) / 2.0 < 1e-9 ? std::complex<double>(WINDOW_S, 0.0) : (std::exp(s * WINDOW_S) - 1.0) / s;
            const double term = ((outs[m].p * std::conj(outs[n].p) + outs[m].q * std::conj(outs[n].q)) * w).real();
            // The pair (n, m) would give the conjugate term, so each pair is visited once and its
            // real part doubled.
            sum += n == m ? term : 2.0 * term;
        }
    }
    // Leaving out distant pairs, or rounding, can push the sum slightly below zero. The half is
    // the mean square of a unit sinusoid: one undamped partial with |p|^2 + |q|^2 = 1 gives 0.25.
    return std::max(sum, 0.0) / 2.0;
}

}  // namespace piano_engine::regulate
