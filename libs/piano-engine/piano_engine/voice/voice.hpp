#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "korvane_base/splitmix.hpp"

namespace piano_engine::voice {

// One cosine of a curve.
struct Component {
    double frequency = 0;  // cycles per unit of the curve's argument
    double phase = 0;      // radians
    double amplitude = 0;
    friend bool operator==(const Component&, const Component&) = default;
};

// A smooth random curve: the sum of five cosines, scaled so that its mean square is 1.
struct Curve {
    std::array<Component, 5> components{};

    // Fifteen draws of rng (advanced), frequencies in [lo, hi).
    static Curve make(korvane_base::SplitMix64& rng, double lo, double hi) noexcept;

    double at(double position) const noexcept;

    friend bool operator==(const Curve&, const Curve&) = default;
};

// One seed's five curves and how much of the voice they make.
struct Entry {
    std::array<Curve, 5> curves{};
    double weight = 1;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// The random curves a seeded piano's note model reads along the keyboard and the spectrum.
// Built once per engine (allocates), then read-only from any thread.
struct Voice {
    std::vector<Entry> entries;  // one, or two when a second seed is mixed in
    double strength = 0;         // 0..16; 0 without a seed

    static Voice character(std::uint64_t a, std::uint64_t b, double mix, double strength);

    friend bool operator==(const Voice&, const Voice&) = default;
};

}  // namespace piano_engine::voice
