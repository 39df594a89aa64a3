/*
 * Feeds the sympathetic bank from a struck note or a sounding voice. With the ring model on, both
 * routes share one chain: levels are set per key, ring finds what the drives set going,
 * keep_strongest trims the list and ring_strings enters it in the bank. With it off, a strike goes
 * through merge, excite and wash instead, and pedal_rings does nothing. Both routes work in the
 * engine's one ring_work_, so an excitation has to finish before the next begins.
 */
#include <cmath>
#include <numbers>

#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/bank/ring_strings.hpp"
#include "piano_engine/sympathetic/drives.hpp"
#include "piano_engine/sympathetic/rings.hpp"
#include "piano_engine/sympathetic/wash.hpp"

// The other strings of the piano ringing along: at a strike with the new note, and when the
// sustain pedal goes further down with every sounding voice.
namespace piano_engine::stream::synth {
namespace {

void add_centred(Bank& bank, const sympathetic::Answer& a, double rate) {
    // The same weights ring_weights gives without spread, so these answers sit in the middle
    // whatever the stereo settings.
    constexpr Weights centre{1.0f, 1.0f, 0.0f};
    for (const model::Partial& p : a.damped) bank.add(p, Hold::pedal(), centre, 0.0f, rate);
    for (const model::Partial& p : a.undamped) bank.add(p, Hold::free(), centre, 0.0f, rate);
}

}  // namespace

// The bank is dereferenced unchecked, so it must exist before the call; pedal_rings tests for it
// itself. velocity_gain and note_seed count only on the route without the ring model.
void SynthEngine::ring_along(const PreparedVoice& prepared, std::optional<double> velocity_gain, std::size_t key,
                             std::uint64_t note_seed) {
    const std::span<const model::Partial> partials = prepared.spec.partials;
    Bank& bank = *sympathetic_;
    const sympathetic::StringTable& table = bank.table();
    RingWork& w = ring_work_;
    const double g = velocity_gain.value_or(1.0);
    const auto scaled = [&](double amplitude) { return velocity_gain ? amplitude * g : amplitude; };
    const sympathetic::AnswerLevels levels{settings_.resonance, settings_.string_ring};

    if (settings_.ring_model) {
        // The drives came with the preparation (StrikeInputs::ring_drives).
        sympathetic::strike_levels(w.levels, settings_.resonance, settings_.string_ring, held_, sostenuto_latched_,
                                   damping_amount(sustain_));
        sympathetic::ring(table, prepared.drives, key, w.levels, settings_.resonance_corner, w.rings);
        sympathetic::keep_strongest(w.rings, w.order, w.spare_rings);
        ring_strings(bank, w.rings, {held_, sostenuto_latched_, sustain_}, *ring_parts_, w.weights);
        return;
    }
    w.partials.assign(partials.begin(), partials.end());
    for (model::Partial& p : w.partials) p.amplitude = scaled(p.amplitude);
    sympathetic::merge(w.partials, w.order, w.tones);
    sympathetic::excite(table, w.tones, key, levels, w.answer, w.order, w.spare_partials);
    // The answer goes into the bank before wash is handed the same lists to work in.
    add_centred(bank, w.answer, rate_);
    sympathetic::wash(table, w.partials, key, settings_.resonance_wash, levels, note_seed, w.answer, w.order, w.tones);
    add_centred(bank, w.answer, rate_);
}

void SynthEngine::pedal_rings(const Voice& v, float g0, float u) {
    // Written as a negated comparison, so a resonance that is not a number also ends here.
    if (!sympathetic_ || !settings_.ring_model || !(settings_.resonance > 0)) return;
    Bank& bank = *sympathetic_;
    RingWork& w = ring_work_;
    // The voice's partials as they sound now, through its damper and release gains.
    w.sources.clear();
    for (const Osc& o : v.partials) {
        // The rotation per sample gives back pitch and decay: an angle of pi/100 at 48000 Hz is
        // 240 Hz, and a magnitude of 0.9999 is a decay of about 4.8 per second.
        const Cx z = o.free_rotation;
        w.sources.push_back({std::atan2(z.im, z.re) * rate_ / (2.0 * std::numbers::pi),
                             std::hypot(o.state.re, o.state.im) * static_cast<double>(v.release_gain) * static_cast<double>(g0),
                             -std::log(std::hypot(z.re, z.im)) * rate_, std::atan2(o.state.im, o.state.re)});
    }
    sympathetic::drives(w.sources, w.order, w.drives);
    // Only the step the pedal went down since this voice last excited the strings frees them.
    sympathetic::pedal_levels(w.levels, settings_.resonance, held_, sostenuto_latched_, u - v.pedal_level);
    sympathetic::ring(bank.table(), w.drives, v.key, w.levels, settings_.resonance_corner, w.rings);
    sympathetic::keep_strongest(w.rings, w.order, w.spare_rings);
    ring_strings(bank, w.rings, {held_, sostenuto_latched_, sustain_}, *ring_parts_, w.weights);
}

}  // namespace piano_engine::stream::synth
