#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "korvane_core/pluck/pluck.hpp"
#include "korvane_core/pluck/strings.hpp"

namespace korvane_core::pluck {

// A low body resonance as the pluck sees it: partials near it give their energy to the body.
struct BodyResonance {
    double freq = 0.0;  // Hz
    double gain = 0.0;  // magnitude of the mode's gain
    double q = 0.0;     // quality factor, from the mode's ring time
    friend bool operator==(const BodyResonance&, const BodyResonance&) = default;
};

// Everything a pluck needs from the knobs, read once. Built off the audio thread (an engine's
// construction, or a note start with per-key curves); a plain value that copies whole.
struct Setup {
    Strings strings;
    std::vector<BodyResonance> body_modes;  // the body's lowest 2 (kinds 0, 1) or 14 (kinds 2, 3)
    double tuning = 0.0;                    // Hz of A4
    double pluck_point = 0.0;               // share of the open length from the bridge
    double pluck_soft = 0.0;
    double pluck_dynamics = 0.0;
    double dynamic_range = 0.0;             // dB
    double string_sustain = 0.0;            // s
    double string_hf = 0.0;                 // Hz
    double string_plain_sustain = 0.0;
    double string_plain_hf = 0.0;
    double string_plain_knee = 0.0;
    double string_plain_bend = 0.0;
    double string_wound_bend = 0.0;
    double pluck_flesh = 0.0;
    double pick_attack = 0.0;
    double pick_attack_rate = 0.0;          // 1/s
    double pick_attack_hz = 0.0;
    double low_fast = 0.0;
    double low_fast_rate = 0.0;             // 1/s
    double string_life = 0.0;
    double string_stiffness = 0.0;
    double string_polar = 0.0;              // cents
    double string_double = 0.0;
    double pitch_glide = 0.0;               // cents
    double string_release = 0.0;            // s
    double pickup_mix = 0.0;
    double pickup_point = 0.0;
    double pickup_width = 0.0;
    double pickup_coils = 0.0;
    double pickup_aperture = 0.0;
    double pluck_spread = 0.0;
    double pickup_hz = 0.0;
    double pickup_q = 0.0;
    double pickup_tone = 0.0;
    double body_coupling = 0.0;
    bool pickup_circuit = false;
    bool piezo = false;

    // The set-up of knob values in table order (a short slice or an unknown knob name is a
    // programming error). Allocates its two lists.
    explicit Setup(std::span<const double> values);

    // The magnetic pickup's amplitude response at a frequency in Hz: its resonance loaded by the
    // tone circuit, or the older second-order law without the circuit.
    double pickup_gain(double freq) const noexcept;

    // The partials of one pluck of string `string` (below strings.count(), else a programming
    // error) at a sample rate, shaped by the options.
    Pluck pluck_with(std::uint8_t key, std::uint8_t velocity, std::size_t string, double rate,
                     const PluckOptions& options) const;

    // The same pluck written into out, whose list is refilled in place: allocates nothing once
    // out.partials has room for kMaxEntries, so the engine's note start can use it on the audio
    // thread.
    void pluck_into(std::uint8_t key, std::uint8_t velocity, std::size_t string, double rate,
                    const PluckOptions& options, Pluck& out) const;

    // At most 96 partial numbers, and at most three entries each (a fast entry, the main entry
    // and a pick entry).
    static constexpr std::size_t kMaxPartialNumbers = 96;
    static constexpr std::size_t kMaxEntries = 3 * kMaxPartialNumbers;

    // The most entries one pluck of this set-up makes, whatever its key, string, velocity and
    // options: two a partial number where a touched harmonic or the fast share of the low
    // partials splits it, and one more where the pick attack lifts it; at most kMaxEntries.
    std::size_t most_entries() const noexcept;
};

}  // namespace korvane_core::pluck
