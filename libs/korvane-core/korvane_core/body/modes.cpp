#include "korvane_core/body/modes.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "korvane_base/numeric.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/params/knob_value.hpp"

namespace korvane_core::body {

namespace {

using params::knob_value;

struct LowMode {
    double ratio;  // of the top's frequency
    double gain;
    double ring;   // share of the kind's reference ring time
};

// A guitar's own low family (kind 1); ring times are shares of 0.8 × `body_ring`, falling as
// one over the root of the ratio.
constexpr std::array<LowMode, 8> kGuitarFamily = {{
    {1.25, -0.55, 0.8944271909999159},
    {1.45, -0.22, 0.8304547985373997},
    {1.95, 0.25, 0.7161148740394329},
    {2.2, 0.6, 0.674199862463242},
    {2.6, -0.25, 0.6201736729460423},
    {2.85, 0.32, 0.5923488777590924},
    {3.3, -0.2, 0.5504818825631803},
    {3.8, 0.25, 0.5129891760425771},
}};

// The extended low family of a whole box (kinds 2 and 3); ring times are shares of `body_ring`.
constexpr std::array<LowMode, 12> kBoxFamily = {{
    {1.12, -0.8, 0.7},
    {1.43, -0.35, 0.2},
    {1.65, 0.3, 0.3},
    {1.85, 0.9, 0.3},
    {2.1, -0.35, 0.25},
    {2.5, 0.45, 0.2},
    {2.85, -0.3, 0.18},
    {3.3, 0.35, 0.15},
    {3.8, -0.25, 0.13},
    {4.4, 0.3, 0.11},
    {5.1, -0.25, 0.1},
    {5.9, 0.25, 0.09},
}};

constexpr std::uint64_t kSmallModesStream = 0x9e3779b97f4accc2ULL;
constexpr std::uint64_t kSecondSideStream = 0x9e3779b97f4a2dcbULL;

constexpr int kSmallSlots = 300;

// The signs of the second side: the box's strongest low modes keep theirs, two low modes always
// turn over (the top moves the other way on the far side), and the small modes are decided at
// random, so the two sides sound alike but decorrelated.
void flip_second_side(std::vector<Mode>& modes, int kind, std::uint64_t seed) {
    if (modes.size() < 3) return;
    korvane_base::SplitMix64 rng(seed ^ kSecondSideStream);
    const auto decide = [&](Mode& m) {
        if (rng.uniform() < 0.5) m.gain = -m.gain;
    };
    if (kind == 0) {
        for (std::size_t i = 2; i < modes.size(); ++i) decide(modes[i]);
        return;
    }
    const std::size_t family_end = kind == 1 ? 2 + kGuitarFamily.size() : 2 + kBoxFamily.size();
    const std::size_t always_flipped = kind == 1 ? 8 : 6;
    modes[3].gain = -modes[3].gain;
    modes[always_flipped].gain = -modes[always_flipped].gain;
    for (std::size_t i = family_end; i < modes.size(); ++i) decide(modes[i]);
}

}  // namespace

int kind_of(double body_modes) noexcept {
    return std::clamp(korvane_base::saturating_cast<int>(std::floor(body_modes + 0.5)), 0, 3);
}

std::vector<Mode> modes_at(std::span<const double> values, std::uint64_t seed, bool second_side) {
    const int kind = kind_of(knob_value(values, "body_modes"));
    const double size = knob_value(values, "body_size");
    const double ring = knob_value(values, "body_ring");
    const double top = knob_value(values, "body_top");
    const double bright = knob_value(values, "body_bright");
    const double radiate = knob_value(values, "body_radiate");

    std::vector<Mode> modes;
    modes.reserve(2 + kBoxFamily.size() + 1 + kSmallSlots);
    modes.push_back({knob_value(values, "body_air") / size, knob_value(values, "body_air_level"), ring});
    switch (kind) {
        case 0:
        case 1: modes.push_back({top / size, 0.8, 0.8 * ring}); break;
        case 2: modes.push_back({top / size, 2.0, 0.45 * ring}); break;
        default: modes.push_back({top / size, 2.8, 0.8 * ring}); break;
    }
    if (kind == 1) {
        for (const auto& m : kGuitarFamily) modes.push_back({m.ratio * top / size, m.gain, 0.8 * ring * m.ring});
    } else if (kind >= 2) {
        for (const auto& m : kBoxFamily) modes.push_back({m.ratio * top / size, m.gain, m.ring * ring});
        const double back = knob_value(values, "body_back");
        if (back > 0.0) modes.push_back({knob_value(values, "body_back_hz") / size, back, 0.6 * ring});
    }

    // The small modes: one in the middle 60 % of each 19 Hz cell from 300 Hz to 6 kHz (before the
    // size scaling), louder or softer with the brightness and radiation knobs. Kinds 1 to 3 leave
    // out the cells their low family already covers.
    const double lowest = kind == 0 ? 0.0 : kind == 1 ? 900.0 : 1500.0;
    korvane_base::SplitMix64 rng(seed ^ kSmallModesStream);
    for (int j = 0; j < kSmallSlots; ++j) {
        const double f = 300.0 + 5700.0 * (j + 0.2 + 0.6 * rng.uniform()) / 300.0;
        double sign = 1.0;
        if (kind != 0) {
            sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
            if (f < lowest) continue;
        }
        const double u = rng.uniform();
        const double p = f / size;
        const double radiation = std::pow(10.0, std::log2(std::min(8000.0, std::max(900.0, p)) / 900.0) * radiate / 20.0);
        const double density = std::sqrt(11.106226428191304 / (f * 300.0 / 5700.0));
        const double tilt = std::pow(10.0, std::log2(p / 300.0) * (12.0 * bright - 6.0) / 20.0);
        const double gain = sign * radiation * 0.35 * density * tilt * (0.6 + 0.8 * u);
        modes.push_back({p, gain, std::max(0.5 * ring * std::pow(300.0 / p, 0.7), 0.01)});
    }

    if (second_side) flip_second_side(modes, kind, seed);
    return modes;
}

}  // namespace korvane_core::body
