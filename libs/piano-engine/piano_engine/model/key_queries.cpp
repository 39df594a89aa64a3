/*
 * Answers questions about dampers and seed character from knob values looked up by name, and finds
 * by bisection when a unison loses its coherence.
 */
#include "piano_engine/model/key_queries.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/numeric.hpp"
#include "piano_engine/params/table.hpp"

namespace piano_engine::model {
namespace {

// Keys from F6 (key index 68) up have no dampers when `top_dampers` is off.
constexpr std::size_t FIRST_UNDAMPED_TOP_KEY = 68;
constexpr int UNISON_HALVINGS = 16;

double knob(std::span<const double> knobs, std::string_view name) noexcept {
    return params::knobs().get(knobs, name);
}

}  // namespace

double damper_strength(std::span<const double> knobs, std::size_t key) noexcept {
    double base = knob(knobs, "damper");
    // The test comes before the squaring, so an undamped top key stays at 0 either way.
    if (key >= FIRST_UNDAMPED_TOP_KEY && knob(knobs, "top_dampers") < 0.5) base = 0.0;
    return knob(knobs, "damper_scale") >= 0.5 ? base * base : base;
}

std::pair<std::uint64_t, double> character_share(std::span<const double> knobs) noexcept {
    const auto seed = korvane_base::saturating_cast<std::uint64_t>(knob(knobs, "seed"));
    // Seed 0 means no seed, so `character` has no effect then.
    if (seed == 0) return {0, 0.0};
    const double c = std::clamp(knob(knobs, "character") / 100.0, 0.0, 1.0);
    // Through (0, 0), (0.25, 0.25), (0.5, 1) and (1, 1).
    const double share = c <= 0.25 ? c : c <= 0.5 ? 0.25 + (c - 0.25) * 3.0 : 1.0;
    return {seed, share};
}

double unison_share(double a, double b, unsigned strings, double cross, double target) noexcept {
    if (strings < 2 || target >= 1.0) return 0.0;
    // Dividing by the sum of the weights makes the coherence 1 at t = 0, which is why a target of
    // 1 or more returns early.
    const auto coherence = [&](double t) {
        if (strings == 2) return std::cos(a * t);
        return (std::cos(a * t) + std::cos(b * t) + cross * std::cos((b - a) * t)) / (2.0 + cross);
    };
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < UNISON_HALVINGS; ++i) {
        // The bisection expects coherence to fall through the target once. With two strings, a = 2
        // and target 0.5 it closes on about 0.524; if the target is not reached, it ends just
        // under 1.
        const double m = 0.5 * (lo + hi);
        (coherence(m) > target ? lo : hi) = m;
    }
    return 0.5 * (lo + hi);
}

}  // namespace piano_engine::model
