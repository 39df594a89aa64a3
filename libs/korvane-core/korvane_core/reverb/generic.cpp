/*
 * Synthesises one channel of a reverb response from a seeded random stream. Scattered early taps
 * are added first, then a decaying noise tail that overlaps them, and the sum is scaled to unit
 * energy. Both stages draw from the same generator in turn, so changing the number of tap draws
 * also changes the tail.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "korvane_base/numeric.hpp"
#include "korvane_core/reverb/generic.hpp"
#include "korvane_base/splitmix.hpp"

namespace korvane_core::reverb {

std::vector<float> generic_channel(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed, std::uint64_t channel) {
    const dsp::ReverbSpec held = spec.within_knob_ranges();
    const double D = held.decay, S = held.size, P = held.predelay, B = held.brightness, R = rate;
    korvane_base::SplitMix64 rng(channel ^ seed ^ 0x9e3779b97f4a7c15ULL);

    // Early taps spread over g seconds after the predelay; the tail starts a third of the way in.
    const double g = 0.076 * S + 0.014;
    // irs.cpp passes the same 6 s and one sample as the longest length when it reads a kept
    // response, so the two limits must move together.
    const std::size_t len = korvane_base::saturating_cast<std::size_t>(std::floor(std::min(1.1 * D + P + g, 6.0) * R)) + 1;
    std::vector<double> x(len, 0.0);

    const std::int64_t taps = std::max<std::int64_t>(korvane_base::saturating_cast<std::int64_t>(std::floor(16.0 * S)) + 8, 0);
    for (std::int64_t i = 0; i < taps; ++i) {
        const double u = rng.uniform();
        // One tap falls at random in each of taps equal slots, and the power 1.2 crowds them
        // towards the start.
        const double t = P + 0.002 + g * std::pow((u + static_cast<double>(i)) / static_cast<double>(taps), 1.2);
        const std::int64_t k = korvane_base::saturating_cast<std::int64_t>(std::floor(t * R));
        // A tap past the end is dropped before its sign is drawn, using one draw instead of two.
        if (k < 0 || static_cast<std::uint64_t>(k) >= len) continue;
        const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
        // Level holds at 0.7 up to a quarter of the spread, then falls with the root of time.
        x[static_cast<std::size_t>(k)] += sign * 0.7 * std::min(1.0, std::sqrt((0.25 * g + 0.002 + P) / t));
    }

    // The tail: white noise through a one-pole low-pass whose corner glides down as it decays,
    // faded in over the first 10 to 30 ms.
    const std::size_t s = korvane_base::saturating_cast<std::size_t>(std::floor((P + 0.35 * g) * R));
    const double fade = (0.02 * S + 0.01) * R;
    const double decay_samples = std::max(D, 0.05) * R;
    double y = 0.0;
    // Testing s < len first keeps the unsigned len - s from wrapping.
    for (std::size_t j = 0; s < len && j < len - s; ++j) {
        const double jd = static_cast<double>(j);
        // With B = 0.5 the corner glides from 10000 Hz towards 3200 Hz.
        const double cutoff = 4000 * B + 1200 + (8000 * B + 2800) * std::exp(-jd / (0.4 * D * R));
        const double a = std::exp(-2.0 * std::numbers::pi * cutoff / R);
        const double v = 2.0 * rng.uniform() - 1.0;
        const double e = std::exp(-6.9078 * jd / decay_samples);
        y = j == 0 ? (1 - a) * v : a * y + (1 - a) * e * v;
        x[s + j] += 0.3 * std::min(jd / fade, 1.0) * y;
    }

    double energy = 0.0;
    for (double v : x) energy += v * v;
    // A silent response is divided by 1, not by zero.
    const double root = energy > 0 ? std::sqrt(energy) : 1.0;
    std::vector<float> out(len);
    for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<float>(x[i] / root);
    return out;
}

}  // namespace korvane_core::reverb
