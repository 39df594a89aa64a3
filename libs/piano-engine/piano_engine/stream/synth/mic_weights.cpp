/*
 * Turns a note's partials into stereo weights, one triple per partial in the partials' own order.
 * Each triple comes from seeded random draws, so the same seed, settings, key and partials give
 * the same image again. Ungrouped partials read one running random stream in turn, while grouped
 * ones are sorted by frequency and each close cluster shares a single triple. Near-silent partials
 * where the image is wide go wholly to one side; the others get a level difference and a phase
 * that grow with the width.
 */
#include "piano_engine/stream/synth/mic_weights.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>
#include <numeric>

#include "korvane_base/numeric.hpp"
#include "korvane_base/splitmix.hpp"
#include "piano_engine/stream/stereo_width.hpp"
#include "piano_engine/stream/synth/stable_sort.hpp"

namespace piano_engine::stream::synth {
namespace {

using korvane_base::SplitMix64;

constexpr std::uint64_t INCREMENT = 0x9E3779B97F4A7C15ULL;
constexpr double PI = std::numbers::pi;

// Two uniform values and one noise value.
struct Draw {
    // u1 picks the side of a one-sided group, u2 feeds the phase and v the level difference.
    double u1 = 0, u2 = 0, v = 0;
};

// The order of the three calls is part of the result: swapping them changes the sound of every
// seed.
Draw draw_at(std::uint64_t start) noexcept {
    SplitMix64 g(start);
    Draw d;
    d.u1 = g.uniform();
    d.u2 = g.uniform();
    d.v = g.gaussian();
    return d;
}

// The draws of a seed, leaning toward the character's own draws by the character share.
Draw band_draw(std::uint64_t s, const WeightSettings& st) noexcept {
    const std::uint64_t t = s ^ INCREMENT;
    const Draw base = draw_at(t);
    // A character seed of 0 leaves t unchanged, so both draws agree and the share has no effect.
    const Draw own = draw_at((st.character_seed * INCREMENT) ^ t);
    const double x = st.character_share;
    return {base.u1 + x * (own.u1 - base.u1), base.u2 + x * (own.u2 - base.u2), base.v + x * (own.v - base.v)};
}

// The triple of width w, level noise v and phase value p. Grouped weights with even keys take
// the phase whose expected correlation between the channels matches a spread of phases of
// width w, so neighbouring bands blend without a jump.
Weights triple(double w, double v, double p, bool even_phase) noexcept {
    // The level difference is 4 * w * v decibels: w = 1 and v = 1 give J = 1.585.
    const double J = std::pow(10.0, v * 4.0 * w / 20.0);
    double phi;
    if (!even_phase) {
        phi = (2.0 * p - 1.0) * PI * w;
    } else {
        const double k0 = 4.0 * w * std::numbers::ln10 / 20.0;
        const double k = k0 * k0;
        // Q is the correlation aimed at. Dividing by 2J / (J * J + 1) below cancels the level
        // difference, and the clamp keeps acos from returning NaN. Here p decides only the sign of
        // the phase.
        double Q = 1.0 - 0.5 * k + 0.625 * (k * k) - 1.27 * (k * k * k);
        if (PI * w > 1e-9) Q = Q * std::sin(PI * w) / (PI * w);
        const double L = std::min(std::max(Q * (J * J + 1.0) / (2.0 * J), -1.0), 1.0);
        phi = std::acos(L);
        if (p < 0.5) phi = -phi;
    }
    // Keeps the summed power of both channels at 2 whatever J is: J = 1.585 gives 0.755 and 1.196,
    // whose squares add up to 2. Width 0 gives 1, 1, 0.
    const double K = std::sqrt(2.0 / (J * J + 1.0));
    return {static_cast<float>(K), static_cast<float>(J * K * std::cos(phi)), static_cast<float>(J * K * std::sin(phi))};
}

// A blend of two uniform values with weights 1 - h and h, turned back into a uniform value.
double to_uniform(double y, double h) noexcept {
    // Applies the cumulative distribution of the blend, which is a trapezoid. With h = 0.5, y =
    // 0.25 becomes 0.125 and 0.5 stays 0.5. A tiny lo is skipped, since y is then practically
    // uniform and the division would blow up.
    const double lo = std::min(h, 1.0 - h), hi = std::max(h, 1.0 - h);
    if (lo >= 1e-9) {
        if (y < lo) y = y * y / (2.0 * lo * hi);
        else if (y <= hi) y = (y - lo / 2.0) / hi;
        else y = 1.0 - (1.0 - y) * (1.0 - y) / (2.0 * lo * hi);
    }
    return std::min(std::max(y, 0.0), 1.0);
}

// Group values of even keys: a smooth blend of the quarter-octave bands around C.
Draw even_draw(double C, std::uint64_t base, const WeightSettings& st) noexcept {
    // Frequencies below 20 Hz count as 20. 40 Hz gives x = 4 and t = 0, so only the band numbered
    // 5 counts; the next band's A is this one's B, which keeps the blend continuous across the
    // edge.
    const double x = 4.0 * std::log2(korvane_base::nan_max(C, 20.0) / 20.0);
    const double Gf = std::floor(x);
    const auto G = korvane_base::saturating_cast<std::uint64_t>(Gf);
    const double t = x - Gf;
    const double h = (3.0 - 2.0 * t) * (t * t);
    const Draw A = band_draw(base ^ ((G + 1) << 36), st);
    const Draw B = band_draw(base ^ ((G + 2) << 36), st);
    Draw d;
    // Switched rather than blended, as it only chooses a side.
    d.u1 = h < 0.5 ? A.u1 : B.u1;
    // Dividing by the root of the summed squares keeps the noise at unit variance throughout the
    // blend.
    d.v = ((1.0 - h) * A.v + h * B.v) / std::sqrt((1.0 - h) * (1.0 - h) + h * h);
    d.u2 = to_uniform((1.0 - h) * A.u2 + h * B.u2, h);
    return d;
}

}  // namespace

void mic_weights(std::vector<Weights>& out, const WeightSettings& s, std::size_t key,
                 std::span<const model::Partial> partials, bool grouped) {
    std::vector<std::size_t> order, merge;
    mic_weights(out, s, key, partials, grouped, order, merge);
}

void mic_weights(std::vector<Weights>& out, const WeightSettings& s, std::size_t key,
                 std::span<const model::Partial> partials, bool grouped, std::vector<std::size_t>& order,
                 std::vector<std::size_t>& merge) {
    out.assign(partials.size(), Weights{1.0f, 1.0f, 0.0f});
    if (partials.empty()) return;
    double loudest = std::numeric_limits<double>::quiet_NaN();
    for (const auto& p : partials) loudest = korvane_base::nan_max(loudest, p.amplitude);
    // About 30 dB below the loudest partial.
    const double quiet = 0.03 * loudest;
    const std::uint64_t base = s.seed ^ 0x57E2E000ULL;
    const std::uint64_t keyed = (static_cast<std::uint64_t>(key) << 20) ^ base;
    const double spread = s.stereo_spread;
    const double floor = s.stereo_low * spread;

    if (!grouped) {
        if (spread <= 0) return;
        SplitMix64 g(keyed ^ INCREMENT);
        for (std::size_t i = 0; i < partials.size(); ++i) {
            const double f = partials[i].frequency;
            // Serves as side or as phase. The noise value is drawn only for partials that are not
            // one-sided, so one partial crossing the threshold shifts the draws of all later ones.
            const double r = g.uniform();
            if (partials[i].amplitude < quiet && stereo_width(f, spread) > 0.9) {
                out[i] = r >= 0.5 ? RIGHT_ONLY : LEFT_ONLY;
                continue;
            }
            const double v = g.gaussian();
            out[i] = triple(std::max(stereo_width(f, spread), floor), v, r, false);
        }
        return;
    }

    if (spread <= 0) return;
    order.resize(partials.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The strong order also ranks NaN frequencies, so the comparison stays valid for sorting.
    stable_sort_in(order, merge, [&](std::size_t a, std::size_t b) {
        return std::strong_order(partials[a].frequency, partials[b].frequency) < 0;
    });
    std::uint64_t group = 0;
    for (std::size_t start = 0; start < order.size(); ++group) {
        const double C = partials[order[start]].frequency;
        // Measured from the group's lowest partial, not its last: from 1000 Hz, 1007 joins but
        // 1009 starts a new group. Starting at start + 1 guarantees progress.
        std::size_t end = start + 1;
        while (end < order.size() && partials[order[end]].frequency <= C * 1.008) ++end;
        // Even keys draw by frequency alone, so all keys share the bands; otherwise the key and
        // the group's rank decide.
        const Draw d = s.even_keys ? even_draw(C, base, s) : band_draw(keyed ^ ((group + 1) << 32), s);
        double group_loudest = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t i = start; i < end; ++i) group_loudest = korvane_base::nan_max(group_loudest, partials[order[i]].amplitude);
        Weights w;
        if (group_loudest < quiet && stereo_width(C, spread) > 0.9) w = d.u1 < 0.5 ? LEFT_ONLY : RIGHT_ONLY;
        else w = triple(std::max(stereo_width(C, spread), floor), d.v, d.u2, s.even_keys);
        for (std::size_t i = start; i < end; ++i) out[order[i]] = w;
        start = end;
    }
}

}  // namespace piano_engine::stream::synth
