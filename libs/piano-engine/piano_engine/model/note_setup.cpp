/*
 * Turns a strike's key, velocity and pedal into the numbers that the later stages read from Work.
 * set_up runs first: it fixes the curved velocity, pitch, inharmonicity, decay rates and damper.
 * level_and_shaping then needs that velocity (vc and v) to settle loudness, string count, beating
 * and the seeds. Both read their key tables through along_keys, which draws straight lines between
 * points.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "piano_engine/model/note_work.hpp"
#include "piano_engine/regulate/regulation.hpp"
#include "piano_engine/ring/ring.hpp"

namespace piano_engine::model::note {
namespace {

// Ring time of the rule's late stage by key, s.
constexpr std::array<Point, 5> RING_TIME{{{0, 27}, {24, 40}, {48, 20}, {66, 11}, {87, 4}}};
// How much of the frequency-dependent loss each register keeps.
constexpr std::array<Point, 4> LOSS_REGISTER{{{0, 0.3}, {45, 0.5}, {72, 1}, {87, 1}}};
// Prompt stage by register: the rule's and the measured grands'.
constexpr std::array<Point, 6> PROMPT_RULE{{{0, 0.16}, {10, 0.16}, {30, 0.43}, {50, 1}, {72, 0.53}, {87, 0.53}}};
// decay_register blends this table into the rule's: at key 30, a setting of 0.5 gives 0.43 + 0.5 *
// (0.9 - 0.43) = 0.665.
constexpr std::array<Point, 6> PROMPT_MEASURED{{{0, 1}, {10, 1}, {30, 0.9}, {50, 0.55}, {72, 0.45}, {87, 0.45}}};
// Aftersound level offsets, dB, with and without the high-frequency corner.
constexpr std::array<Point, 6> AFTER_CORNER{{{0, 12.4}, {10, 12.4}, {30, -2.3}, {50, 0}, {72, -13}, {87, -13}}};
// Equal to the corner table up to key 50; they part only above it, by 16.1 dB from key 72 on.
constexpr std::array<Point, 6> AFTER_PLAIN{{{0, 12.4}, {10, 12.4}, {30, -2.3}, {50, 0}, {72, 3.1}, {87, 3.1}}};

// A positive c lifts soft strikes: velocity 64 with c = 1 has exponent 0.5 and becomes 90, with c
// = -1 it becomes 32. Except at c = 0, which returns the input untouched, the result stays in
// 1..127, so 0 becomes 1.
std::uint8_t curved_velocity(double c, std::uint8_t velocity) noexcept {
    if (c == 0) return velocity;
    const double curved = std::round(127.0 * std::pow(static_cast<double>(velocity) / 127.0, std::exp2(-c)));
    return static_cast<std::uint8_t>(std::clamp(curved, 1.0, 127.0));
}

// A missing table counts as 0 dB, a factor of 1, so callers can multiply without testing for it.
double db_or_zero(const regulate::Regulation* table, std::uint8_t note, double velocity) noexcept {
    return table ? table->db_at(note, velocity) : 0.0;
}

}  // namespace

// Keys outside the table carry on the slope of the nearest segment rather than stopping at the end
// value. The points must rise strictly in k, or the division fails, and `geometric` needs positive
// values because it interpolates logarithms: RING_TIME at key 12 gives sqrt(27 * 40) = 32.9 s, not
// 33.5.
double along_keys(std::span<const Point> table, double k, bool geometric) noexcept {
    for (std::size_t i = 1; i < table.size(); ++i) {
        if (k <= table[i].k || i + 1 == table.size()) {
            const Point lo = table[i - 1], hi = table[i];
            const double t = (k - lo.k) / (hi.k - lo.k);
            if (geometric) return std::exp((1 - t) * std::log(lo.value) + t * std::log(hi.value));
            return lo.value + t * (hi.value - lo.value);
        }
    }
    // Reached with a single point, where there is no segment to interpolate.
    return table.front().value;
}

// Keeps the end values outside the table, where along_keys would extrapolate.
double held(std::span<const Point> table, double x) noexcept {
    if (x <= table.front().k) return table.front().value;
    if (x >= table.back().k) return table.back().value;
    return along_keys(table, x, false);
}

void set_up(Work& w, std::uint8_t velocity) {
    w.vc = curved_velocity(w.global("velocity_curve"), velocity);
    w.v = static_cast<double>(w.vc) / 127.0;
    const double k = static_cast<double>(w.k);
    w.f0 = w.model.fundamental(w.k);
    if (w.model.pluck && w.pluck) {
        const auto& stiffness = w.model.pluck->stiffness();
        // Each 12 frets double the stretch, and B grows with its square, so fret 12 has four times
        // the open string's stiffness. A string beyond the list takes 1e-4.
        const double fret = std::exp2(static_cast<double>(w.pluck->second) / 12.0);
        w.B = (w.pluck->first < stiffness.size() ? stiffness[w.pluck->first] : 1e-4) * (fret * fret);
    } else {
        w.B = w.model.inharmonicity_of(w.k);
    }
    w.note_seed = w.seed ^ GOLDEN;
    w.hammer = w.model.hammer(w.k, w.v, w.soft);
    // Stays below half the sample rate: 19845 Hz at 44100, and the 20000 Hz cap at 48000.
    w.f_max = std::min(0.45 * w.model.rate, 20000.0);

    // Stage 3: the decay rules.
    w.S = 1.0;
    // Lengthens the ring by up to 20/9, about 2.2 times; ring_model moves the factor geometrically
    // from 1 to there.
    if (w.knob("tone_match") >= 0.5 && ring::RingTable::grands()) w.S = std::pow(20.0 / 9.0, std::clamp(w.knob("ring_model"), 0.0, 1.0));
    w.S *= std::max(w.knob("sustain"), 0.01);
    const double low = std::clamp(1.0 - k / 60.0, 0.0, 1.0);
    // The amplitude rate that falls 60 dB in the ring time. A smaller size shortens the bass,
    // fading out by key 60: key 0 at size 0 rings 27 * 0.55 = 14.85 s before S, which gives a =
    // 0.465.
    w.a = LN_1000 / (along_keys(RING_TIME, k, true) * (1.0 - 0.45 * (1.0 - w.knob("size")) * low) * w.S);
    // Loss per squared hertz, added to `a` as b * f^2. S divides both, so sustain stretches low
    // and high partials alike.
    w.b = 4.5e-7 * (1.0 + w.knob("hf_register") * (along_keys(LOSS_REGISTER, k, false) - 1.0)) / w.S / w.knob("hf_sustain");
    w.h_hf = w.knob("hf_sustain") * std::exp2(w.knob("hf_tilt") * (static_cast<double>(w.m) - 64.0) / 12.0);
    const double ceiling = w.knob("hf_ceiling");
    if (ceiling > 0) {
        // The corner is flat up to key 51, then slides to at most 1500 Hz by key 63: a ceiling of
        // 4000 gives 2750 at key 57. A ceiling under 1500 stays flat throughout.
        const std::array<Point, 4> corner{{{0, ceiling}, {51, ceiling}, {63, std::min(ceiling, 1500.0)}, {87, std::min(ceiling, 1500.0)}}};
        w.f_c = along_keys(corner, k, false);
    } else {
        w.f_c = 0;
    }
    const double u = along_keys(PROMPT_RULE, k, false) + w.global("decay_register") * (along_keys(PROMPT_MEASURED, k, false) - along_keys(PROMPT_RULE, k, false));
    // Two ramps, over keys 24 to 33 and 51 to 63. Both are 0 without a ceiling, which leaves R at
    // its plain value and r_w at 0.
    const double w1 = ceiling > 0 ? std::clamp((k - 24.0) / 9.0, 0.0, 1.0) : 0.0;
    const double w2 = ceiling > 0 ? std::clamp((k - 51.0) / 12.0, 0.0, 1.0) : 0.0;
    w.R = 1.0 + u * (w.knob("prompt_ratio") - 1.0) * (1.0 + 0.6 * w2) * (1.0 + 0.8 * w1 * (1.0 - w2));
    // Comes to 0.5 from key 33 up, since the second ramp takes over exactly what the first gives
    // away. The hammer simulation uses it to mix two forms of the prompt loss.
    w.r_w = 0.5 * w2 + 0.5 * w1 * (1.0 - w2);
    w.L_after = std::pow(10.0, (w.knob("aftersound") + along_keys(ceiling > 0 ? std::span<const Point>(AFTER_CORNER) : std::span<const Point>(AFTER_PLAIN), k, false)) / 20.0);

    // Stage 4: the damper.
    w.d = damper_strength(w.model.key_values(w.k), w.k);
    // The floor keeps a damper strength of 0 from dividing by zero; the time then becomes huge
    // instead.
    w.t_d = 0.9 / std::max(w.d, 1e-9);
}

void level_and_shaping(Work& w) {
    const double vc = static_cast<double>(w.vc);
    w.t = w.knob("tone_match");
    if (w.model.pluck && w.model.pluck->voicing()) w.guitar = voicing::Voicing::guitar(*w.model.pluck->voicing());

    double level = 1.0;
    if (w.t > 0 && !w.guitar) {
        if (const auto* grand = tonematch::ToneMatch::grand()) {
            level = std::pow(10.0, grand->level_db(w.m, vc) * w.t / 20.0);
            w.tone = grand;
        }
    }
    if (!w.guitar && w.t >= 0.5) {
        // The built-in regulation is applied here only while regulation_model is under 0.5; the
        // treble fall below applies either way.
        if (w.knob("regulation_model") < 0.5)
            level *= std::pow(10.0, w.knob("regulation") * db_or_zero(regulate::Regulation::built_in(), w.m, vc) / 20.0);
        level *= std::pow(10.0, w.knob("treble_fall") * db_or_zero(regulate::Regulation::top_level(), w.m, vc) / 20.0);
    }
    w.lvl = level;
    // Full velocity gives 0 dB. At v = 0.5 a range of 40 gives 40 * (0.574 - 1), about -17 dB. lvl
    // keeps the level without this velocity part.
    w.L = level * std::pow(10.0, w.global("dynamic_range") * (std::pow(w.v, 0.8) - 1.0) / 20.0) * w.model.level_factors[w.k];
    if (w.soft) w.L *= 1.0 - 0.4 * w.knob("una_corda");

    w.mp = w.guitar ? w.t >= 0.5 : w.t >= 0.5 && voicing::Voicing::grand() != nullptr;
    w.bell = w.mp ? w.knob("bell") : 0.0;
    w.bell1 = std::min(w.bell, 1.0);
    // The room count in note_room.cpp uses the same string rule, so the two must change together.
    w.n_s = std::min(w.model.pluck ? std::size_t{2} : strings_of(w.k), w.limits.strings);

    double x = 3.0;
    if (!w.guitar && w.knob("prompt_model") < 1.5) {
        const double s1 = db_or_zero(regulate::Regulation::strike(), w.m, vc);
        const double s2 = db_or_zero(regulate::Regulation::strike_evened(), w.m, vc);
        x = s1 + (s2 - s1) * w.knob("even_keys");
    }
    w.Y = w.mp ? x * w.knob("strike") : 0.0;
    w.z = std::exp2(0.25 * w.Y);

    const double beat = (1.0 - w.bell1) * w.knob("beating");
    const double rest = std::max(1.0 - beat, 0.0);
    const double treble = std::clamp((static_cast<double>(w.m) - 72.0) * w.knob("treble_motion") / 24.0, 0.0, 1.0);
    w.beta = beat + rest * treble;
    // Keeps the summed power level as strings join: three strings at beta 1 are each scaled by 1 /
    // sqrt(3). The inner test stops the unsigned n_s - 1 from wrapping when n_s is 0.
    w.g_u = 1.0 / std::sqrt(1.0 + static_cast<double>(w.n_s - (w.n_s > 0 ? 1 : 0)) * w.beta * w.beta);

    w.irregularity = w.knob("irregularity");
    w.ps = (1.0 - 0.75 * std::clamp((static_cast<double>(w.k) - 48.0) / 39.0, 0.0, 1.0)) * w.knob("phase_scatter");
    const bool key_phases = w.knob("key_phases") >= 0.5;
    const std::uint64_t key_bits = (static_cast<std::uint64_t>(w.k) + 1) << 24;
    // With key_phases on, the seed depends on key and model alone, so repeated strikes of a key
    // start with the same phases; otherwise it follows the strike's seed.
    w.phase_seed = (key_phases ? key_bits ^ w.model.seed : w.seed) ^ 0x9E3779B923ED0207ULL;
    std::uint64_t character = 0;
    w.chi = 0;
    if (key_phases) std::tie(character, w.chi) = character_share(w.model.key_values(w.k));
    w.strand_seed = (character * GOLDEN) ^ key_bits ^ w.model.seed ^ 0x9E3779B923ED0207ULL;
    // A plucked model has no hammer, so strike_table gives it the empty table.
    w.h_m = w.model.pluck ? 0.0 : w.knob("hammer_model");
    w.build = w.knob("build_model");
}

}  // namespace piano_engine::model::note
