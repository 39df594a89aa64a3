/*
 * Turns the table of knob values into the numbers that pluck_into works from, so that playing a
 * note looks up no knob by name. Most knobs are copied as they stand. The rest are converted once
 * here: fast-entry times in milliseconds become decay rates per second, body modes become
 * resonances with a quality factor, and two knobs become switches. The string set and the body
 * modes are built first, each from the same table.
 */
#include "korvane_core/pluck/setup.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_core/body/modes.hpp"
#include "korvane_core/params/knob_value.hpp"

namespace korvane_core::pluck {

namespace {

using params::knob_value;

// 60 dB of amplitude fall, as the string engine counts it: e^-6.907 ≈ 1/1000.
constexpr double kSixtyDb = 6.907;

// A fast entry's decay rate from its knob in milliseconds, with a 1 ms floor.
double rate_of_ms(double ms) { return kSixtyDb / (std::max(ms, 1.0) / 1000.0); }

// Takes the leading modes in the order modes_at returns them and does no sorting, so that order
// decides which ones a pluck feels. The count is capped by the list's size, so a body with fewer
// modes gives a shorter list.
std::vector<BodyResonance> low_body_modes(std::span<const double> values) {
    const int kind = body::kind_of(knob_value(values, "body_modes"));
    const auto modes = body::modes_at(values, 0, false);
    const std::size_t wanted = std::min<std::size_t>(kind <= 1 ? 2 : 14, modes.size());
    std::vector<BodyResonance> out;
    out.reserve(wanted);
    for (std::size_t i = 0; i < wanted; ++i) {
        const auto& m = modes[i];
        // The gain loses its sign because pluck_into adds these up as extra decay, and a negative
        // one would lengthen the ring. Q is pi × freq over the decay rate 6.907 / ring: 100 Hz
        // ringing 0.5 s gives about 22.7.
        out.push_back({m.freq, std::abs(m.gain), m.freq * std::numbers::pi * m.ring / kSixtyDb});
    }
    return out;
}

}  // namespace

// No initialiser reads another member, so each depends on the table alone. body_coupling is a
// product: a zero in either knob makes pluck_into skip its body loss.
Setup::Setup(std::span<const double> values)
    : strings(Strings::from_params(values)),
      body_modes(low_body_modes(values)),
      tuning(knob_value(values, "tuning")),
      pluck_point(knob_value(values, "pluck_point")),
      pluck_soft(knob_value(values, "pluck_soft")),
      pluck_dynamics(knob_value(values, "pluck_dynamics")),
      dynamic_range(knob_value(values, "dynamic_range")),
      string_sustain(knob_value(values, "string_sustain")),
      string_hf(knob_value(values, "string_hf")),
      string_plain_sustain(knob_value(values, "string_plain_sustain")),
      string_plain_hf(knob_value(values, "string_plain_hf")),
      string_plain_knee(knob_value(values, "string_plain_knee")),
      string_plain_bend(knob_value(values, "string_plain_bend")),
      string_wound_bend(knob_value(values, "string_wound_bend")),
      pluck_flesh(knob_value(values, "pluck_flesh")),
      pick_attack(knob_value(values, "pick_attack")),
      pick_attack_rate(rate_of_ms(knob_value(values, "pick_attack_ms"))),
      pick_attack_hz(knob_value(values, "pick_attack_hz")),
      low_fast(knob_value(values, "low_fast")),
      low_fast_rate(rate_of_ms(knob_value(values, "low_fast_ms"))),
      string_life(knob_value(values, "string_life")),
      string_stiffness(knob_value(values, "string_stiffness")),
      string_polar(knob_value(values, "string_polar")),
      string_double(knob_value(values, "string_double")),
      pitch_glide(knob_value(values, "pitch_glide")),
      string_release(knob_value(values, "string_release")),
      pickup_mix(knob_value(values, "pickup_mix")),
      pickup_point(knob_value(values, "pickup_point")),
      pickup_width(knob_value(values, "pickup_width")),
      pickup_coils(knob_value(values, "pickup_coils")),
      pickup_aperture(knob_value(values, "pickup_aperture")),
      pluck_spread(knob_value(values, "pluck_spread")),
      pickup_hz(knob_value(values, "pickup_hz")),
      pickup_q(knob_value(values, "pickup_q")),
      pickup_tone(knob_value(values, "pickup_tone")),
      body_coupling(knob_value(values, "body_couple") * knob_value(values, "body_mix")),
      pickup_circuit(knob_value(values, "pickup_circuit") >= 0.5),
      piezo(knob_value(values, "pickup_piezo_nf") > 0.0) {}

}  // namespace korvane_core::pluck
