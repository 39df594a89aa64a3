/*
 * Computes the sound rules of a Model from its knob values: tuning, inharmonicity, the hammer's
 * spectrum and the energy of a key's partials. A strike flows from hammer through hammer_of into a
 * HammerSetup, which excitation combines with partial_comb for one partial and rule_energy sums
 * over the series. Two results are kept between calls: the comb table, filled by
 * make_partial_combs, and a contact integral per key, filled on first use. The comb table reflects
 * the knobs at the time it was made, so it has to be made again after strike_position changes.
 */
#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/fatal.hpp"
#include "piano_engine/model/model.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/params/table.hpp"

namespace piano_engine::model {
namespace {

// Rule-made partials stop at the top of the audible range, and after this many.
constexpr double TOP_HZ = 16000.0;
// Also the row length of the comb table, so partial n of a key sits at key * MOST_PARTIALS + n -
// 1.
constexpr unsigned MOST_PARTIALS = 200;

}  // namespace

Character Model::seed_settings(std::span<const double> knobs) noexcept {
    const auto& t = params::knobs();
    return {t.get(knobs, "seed_range"), t.get(knobs, "seed_spread"), t.get(knobs, "seed_depth"),
            t.get(knobs, "seed_texture"), t.get(knobs, "key_variation"), t.get(knobs, "attractor")};
}

// A key without a row of its own falls back to the shared knobs, so an empty key_knobs means one
// setting for the whole keyboard.
std::span<const double> Model::key_values(std::size_t key) const noexcept {
    if (key < key_knobs.size()) return key_knobs[key];
    return knobs;
}

double Model::global(std::string_view name) const noexcept { return params::knobs().get(knobs, name); }

double Model::of_key(std::size_t key, std::string_view name) const noexcept {
    return params::knobs().get(key_values(key), name);
}

double Model::fundamental(std::size_t key) const noexcept {
    const double k = static_cast<double>(key);
    const double x = (k - 48.0) / 48.0;
    // The treble is stretched up and the bass down, as tuners do to match the partials.
    const double cents = global("stretch") * (x >= 0 ? 35.7 : -19.4) * std::pow(std::fabs(x), 2.26);
    // Key 48 is MIDI 69, where both powers are 1 and the result is the tuning knob itself. With
    // stretch at 1, key 0 has x = -1 and lands 19.4 cents below equal temperament.
    const double midi = k + 21.0;
    return global("tuning") * std::pow(2.0, (midi - 69.0) / 12.0) * std::pow(2.0, cents / 1200.0);
}

double Model::inharmonicity_of(std::size_t key) const noexcept {
    const double k = static_cast<double>(key);
    const double d = 1.0 - global("size");
    const double bass = std::clamp(1.0 - (k - 20.0) / 25.0, 0.0, 1.0);
    const double treble = std::clamp((k - 30.0) / 20.0, 0.0, 1.0);
    // A smaller instrument has shorter, stiffer bass strings.
    const double h = d >= 0 ? 1.0 + d * (1.4 * bass - 0.25 * treble) : std::pow(1.0 + 1.4 * bass - 0.25 * treble, 1.6 * d);
    // Base-10 exponent, lowest at key 24, where both slopes meet at -4.06 (about 8.7e-5). Key 44
    // gives -3.32, about 4.8e-4.
    const double e = k >= 24 ? -4.06 + 0.037 * (k - 24.0) : -4.06 + 0.0166 * (24.0 - k);
    return std::pow(10.0, e) * h;
}

HammerSetup Model::hammer(std::size_t key, double velocity, bool soft) const noexcept {
    return hammer_of(key, velocity, soft, of_key(key, "hardness"));
}

HammerSetup Model::hammer_of(std::size_t key, double velocity, bool soft, double hardness) const noexcept {
    const double f0 = fundamental(key);
    const double k = static_cast<double>(key) / 87.0;
    const double b = of_key(key, "velocity_brightness");
    const double u = global("una_corda");
    const double t = global("treble_taper");
    const double p = global("bass_taper");
    const double w = soft ? 1.0 - 0.5 * u : 1.0;
    const double q = soft ? u : 0.0;
    // Velocity 0.75 is the neutral point, where the power of two is 1. With b = 0.5, full velocity
    // raises the corner by 2^0.5, about 1.41.
    const double a = (1.1 * hardness + 0.45) * (2.4 * f0 + 350.0) * std::pow(2.0, 4.0 * b * (velocity - 0.75)) * w;
    const double c = 1.6 * f0 * std::pow(2.0, b * (velocity - 0.75));
    HammerSetup h;
    // The floor c ignores hardness and the soft pedal and follows velocity with a quarter of the
    // exponent, so a soft hammer cannot pull the corner below it.
    h.corner_hz = std::isnan(c) ? a : std::max(a, c);
    h.rolloff = 2.0 + 1.2 * (1.0 - velocity) * b + 2.6 * t * (k * k * k) + 1.5 * (1.0 - t) * (k * k) +
                2.0 * p * std::max(0.0, 1.0 - static_cast<double>(key) / 36.0) + q;
    h.key = key;
    return h;
}

double Model::partial_comb(unsigned n, std::size_t key) const noexcept {
    // The table counts only at its full size; until then, and for any n or key outside it, the
    // value is computed below.
    if (n >= 1 && n <= MOST_PARTIALS && key < KEYS && partial_combs.size() == KEYS * MOST_PARTIALS)
        return partial_combs[key * MOST_PARTIALS + (n - 1)];
    // Asked for every partial of every strike: the knob's row is found by name once, not each
    // time (a lookup by name walks the whole table).
    static const std::size_t strike_position = [] {
        const auto row = params::knobs().index("strike_position");
        if (!row) korvane_base::fatal("unknown param strike_position");
        return *row;
    }();
    if (strike_position >= knobs.size()) korvane_base::fatal("knob set shorter than the knob table");
    const double p = knobs[strike_position];
    const double r = static_cast<double>(key) / 87.0;
    const double nn = static_cast<double>(n);
    // The floor of 0.02 keeps a partial with a node at the strike point from vanishing: with p =
    // 1/8, n = 8 has a sine of zero. The exponent falls from 1 at key 0 to 0.3 at key 87, where
    // that floor becomes about 0.31, so the comb is shallower in the treble.
    const double comb = std::pow(std::max(std::fabs(std::sin(std::numbers::pi * nn * p)), 0.02), 1.0 - 0.7 * r * r);
    return std::pow(nn, -0.5) * comb;
}

void Model::make_partial_combs() {
    // Emptying the table first makes partial_comb compute afresh instead of handing back the old
    // entries.
    partial_combs.clear();
    std::vector<double> combs(KEYS * MOST_PARTIALS);
    for (std::size_t key = 0; key < KEYS; ++key)
        for (unsigned n = 1; n <= MOST_PARTIALS; ++n) combs[key * MOST_PARTIALS + (n - 1)] = partial_comb(n, key);
    partial_combs = std::move(combs);
}

double Model::contact_integral(std::size_t key) const noexcept {
    if (key >= KEYS) return note::contact_integral_of(key);
    std::atomic<double>& kept = contact_integrals[key];
    double j = kept.load(std::memory_order_relaxed);
    // Zero marks a key not computed yet. Threads that meet here at once may each do the work, and
    // relaxed order is enough because no other data hangs on the stored number.
    if (j == 0.0) {
        j = note::contact_integral_of(key);
        kept.store(j, std::memory_order_relaxed);
    }
    return j;
}

double Model::excitation(unsigned n, double frequency, const HammerSetup& h) const noexcept {
    // Each filter passes half at its own corner: this one at corner_hz, the low cut at 70 Hz.
    const double low_pass = 1.0 / (1.0 + std::pow(frequency / h.corner_hz, h.rolloff));
    const double low_cut = 1.0 / (1.0 + (70.0 / frequency) * (70.0 / frequency));
    return partial_comb(n, h.key) * low_pass * low_cut;
}

double Model::rule_energy(std::size_t key, const HammerSetup& h) const noexcept {
    const double f0 = fundamental(key);
    const double b = inharmonicity_of(key);
    double sum = 0;
    for (unsigned n = 1; n <= MOST_PARTIALS; ++n) {
        const double nn = static_cast<double>(n);
        // Stiffness sharpens higher partials: with b = 1e-4, n = 10 lies about 0.5 % above ten
        // times the fundamental.
        const double f = nn * f0 * std::sqrt(1.0 + b * nn * nn);
        if (f > TOP_HZ) break;
        const double a = excitation(n, f, h);
        sum += a * a;
    }
    return sum;
}

}  // namespace piano_engine::model
