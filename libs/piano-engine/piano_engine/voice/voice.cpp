/*
 * Derives smooth random curves from seeds, repeatably. Voice::character makes one entry or two,
 * entry_of starts a generator for each seed, and Curve::make draws that entry's curves from it in
 * turn. Curve::at then sums the cosines at a position and changes nothing.
 */
#include "piano_engine/voice/voice.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace piano_engine::voice {
namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

// The frequency ranges of an entry's five curves, in the order they are drawn.
constexpr std::array<std::array<double, 2>, 5> RANGES{{{0.15, 1.1}, {0.1, 0.6}, {0.1, 0.6}, {0.3, 1.5}, {0.3, 1.5}}};

Entry entry_of(std::uint64_t seed, double weight) noexcept {
    korvane_base::SplitMix64 rng(seed ^ 0x9E370FB8B1149115ULL);
    Entry e;
    // One generator runs through all five curves, so reordering RANGES changes the curves a seed
    // gives.
    for (std::size_t c = 0; c < RANGES.size(); ++c) e.curves[c] = Curve::make(rng, RANGES[c][0], RANGES[c][1]);
    e.weight = weight;
    return e;
}

}  // namespace

Curve Curve::make(korvane_base::SplitMix64& rng, double lo, double hi) noexcept {
    Curve c;
    double power = 0;
    for (Component& k : c.components) {
        k.frequency = lo + (hi - lo) * rng.uniform();
        k.phase = TWO_PI * rng.uniform();
        k.amplitude = rng.uniform() + 0.5;
        power += k.amplitude * k.amplitude / 2.0;
    }
    // A cosine of amplitude a has mean square a x a / 2: five of amplitude 1 give 2.5, so each
    // becomes 1 / 1.58 = 0.63.
    const double z = std::sqrt(power);
    for (Component& k : c.components) k.amplitude /= z;
    return c;
}

double Curve::at(double position) const noexcept {
    double sum = 0;
    for (const Component& k : components) sum += k.amplitude * std::cos(TWO_PI * k.frequency * position + k.phase);
    return sum;
}

Voice Voice::character(std::uint64_t a, std::uint64_t b, double mix, double strength) {
    Voice v;
    v.strength = a == 0 ? 0.0 : std::clamp(strength, 0.0, 16.0);
    const double w = std::clamp(mix, 0.0, 1.0);
    if (b != 0 && b != a && w > 0) {
        // The squared weights sum to 1: a mix of 0.6 gives weights 0.8 and 0.6.
        v.entries.push_back(entry_of(a, std::sqrt(1.0 - w * w)));
        v.entries.push_back(entry_of(b, w));
    } else {
        v.entries.push_back(entry_of(a, 1.0));
    }
    return v;
}

}  // namespace piano_engine::voice
