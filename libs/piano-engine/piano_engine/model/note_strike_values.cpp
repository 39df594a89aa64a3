/*
 * Works out the per-strike scalars of a note (knock, pan, rise, onset, contact noise and impact
 * terms) from key position, strike speed and voicing knobs, and writes them back into the Work. It
 * reads v, vc, f0 and lvl, so the stages that set those must have run. The order inside matters:
 * rise is first derived from knock_contact, then replaced for a plucked model or shortened for a
 * struck one.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "piano_engine/model/note_work.hpp"

namespace piano_engine::model::note {
namespace {

// Base onset time by key index, s, and the measured grands' onset factor by MIDI note.
constexpr std::array<Point, 5> ONSET_TIME{{{0, 0.017}, {27, 0.015}, {39, 0.011}, {51, 0.009}, {87, 0.008}}};
constexpr std::array<Point, 6> MEASURED_ONSET{{{24, 0.8}, {36, 0.5}, {48, 0.4}, {60, 0.6}, {78, 0.63}, {88, 1.0}}};

}  // namespace

void strike_values(Work& w) {
    const double k = static_cast<double>(w.k);
    const double m = static_cast<double>(w.m);
    // At vc 127 the exponent is 0 and the factor 1; at vc 64 the level drops by about 0.42 times
    // dynamic_range in dB.
    const double velocity_law = std::pow(10.0, (std::pow(static_cast<double>(w.vc) / 127.0, 0.8) - 1.0) * w.global("dynamic_range") / 20.0);
    const double hardness = w.knob("hardness");
    w.knock = std::sqrt(w.v) * w.knob("knock") * velocity_law * (0.8 - 0.4 * k / 87.0);
    w.knock_contact = (0.004 - 0.0025 * k / 87.0) * (1.3 - 0.6 * w.v) * (1.4 - 0.8 * hardness);
    w.pan = (k / 87.0 - 0.5) * w.knob("width");
    const double attack = w.knob("attack");
    w.rise = w.knock_contact * (1.0 - 0.85 * attack * w.v);
    const double measured = std::pow(held(MEASURED_ONSET, m), std::clamp(w.knob("measured_strike"), 0.0, 1.0));
    const double speed = std::exp2(1.0 - 2.0 * attack);
    if (w.model.pluck) {
        const double pluck_rise = w.knob("pluck_rise");
        w.rise = pluck_rise > 0 ? pluck_rise / 1000.0 : 0.15 * w.model.pluck->pluck_width() + 0.0005;
        w.onset = 0;
    } else {
        const double o = w.knob("onset");
        // The onset knob trades one ramp for the other: at 0 the onset is 0 and rise stays whole,
        // at 1 the onset is full and rise becomes 0.
        w.onset = o * measured * speed * held(ONSET_TIME, k) * (1.25 - 0.4 * w.v) / 1.22;
        w.rise = (1.0 - o) * w.rise;
    }
    const double noise = w.knob("hammer_noise");
    if (noise > 0) {
        const double level = velocity_law * 1.97 * noise * (2.6 * std::pow(k / 87.0, 1.3) + 0.12) * w.lvl * std::pow(w.v, 3.5);
        const double frequency = std::min((1.6 * w.f0 + 900.0) * (1.6 * w.v * w.v + 0.5) * (0.6 * hardness + 0.7), 9000.0);
        w.noise = ContactNoise{level, frequency, (1.0 - w.v) * 0.008 + 0.003};
    }
    // The share is 0 up to note 60, 0.5 at 66 and 1 from 72; the register factor stays 1 up to
    // note 78 and reaches 2 at 89.
    w.impact_share = std::clamp((m - 60.0) / 12.0, 0.0, 1.0);
    w.impact_register = std::exp2(std::max((m - 78.0) / 11.0, 0.0));
    w.impact = w.knob("impact");
}

}  // namespace piano_engine::model::note
