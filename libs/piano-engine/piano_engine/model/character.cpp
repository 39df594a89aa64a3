/*
 * Turns a tone seed and a strength into six character settings, using one draw for each in a fixed
 * order, so the strength scales the settings without changing the draws.
 */
#include "piano_engine/model/character.hpp"

#include <algorithm>
#include <array>

#include "korvane_base/splitmix.hpp"

namespace piano_engine::model {
namespace {

// How strongly the character shows at a share h of full strength: slow at first, then doubling
// between half and full strength.
double boost(double h) noexcept {
    // Interpolates between the table's points: 0.375 lies halfway from 0.25 to 0.5 and gives
    // 0.625.
    if (h <= 0) return 0.0;
    constexpr std::array<std::array<double, 2>, 5> points{{{0, 0}, {0.1, 0.1}, {0.25, 0.25}, {0.5, 1}, {1, 2}}};
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto [h_hi, b_hi] = points[i];
        if (h_hi >= h) {
            const auto [h_lo, b_lo] = points[i - 1];
            return b_lo + (b_hi - b_lo) * (h - h_lo) / (h_hi - h_lo);
        }
    }
    return points.back()[1];
}

}  // namespace

Character Character::of(std::uint64_t seed, double strength) noexcept {
    korvane_base::SplitMix64 rng(seed ^ 0x9E37BD1BD3345C14ULL);
    const double h = std::clamp(strength / 100.0, 0.0, 1.0);
    const double b = boost(h);
    // At full strength b is 2, so a draw of 0.5 or more reaches the ceiling of 2.
    const auto setting = [&] { return std::clamp((rng.uniform() * 0.8 + 0.6) * b, 0.0, 2.0); };
    Character c;
    c.range = setting();
    c.spread = setting();
    c.depth = setting();
    c.texture = setting();
    const double t = 2.0 * rng.uniform() - 1.0;
    // Upward swings count three times as much, so full strength spans 0 to 4 around the neutral 1.
    c.key_variation = 1.0 + h * (t > 0 ? 3.0 * t : t);
    c.attractor = 1.0 + h * (2.0 * rng.uniform() - 1.0);
    return c;
}

}  // namespace piano_engine::model
