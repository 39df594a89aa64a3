#include <algorithm>
#include <cmath>
#include <numbers>

#include "piano_engine/model/note_work.hpp"

namespace piano_engine::model {

NoteSpec Model::note_touched(std::uint8_t midi, std::uint8_t velocity, bool soft, const NoteLimits& limits, std::uint64_t seed,
                             std::optional<std::pair<std::size_t, std::uint8_t>> pluck_choice, std::size_t partial_step) const {
    NoteSpec out;
    // Every per-key table has 88 rows; no caller passes another note.
    if (midi < 21 || midi > 108) return out;

    note::Work w(*this, limits);
    w.soft = soft;
    w.seed = seed;
    w.m = midi;
    w.k = static_cast<std::size_t>(midi) - 21;
    if (pluck) w.pluck = pluck_choice ? *pluck_choice : pluck->choose(midi, {});
    w.step = std::max<std::size_t>(partial_step, 1);

    note::set_up(w, velocity);
    note::level_and_shaping(w);
    note::strike_table(w);
    note::excitation_partials(w);
    note::measured_partials(w);
    note::shape_measured(w);
    note::decay_floors(w);
    note::even_and_colour(w);
    note::excitation_tone(w);
    note::string_partials(w, out);
    note::strike_partials(w, out);
    note::strike_values(w);
    note::attack_residual(w, out);

    // Assembly: the measured residual replaces its share of the rule's contact noise.
    const double residual_amount = w.residual_amount;
    out.strands.resize(out.partials.size(), NoteSpec::NO_STRAND);
    if (w.noise && w.noise->level * (1.0 - residual_amount) > 0) {
        out.contact_noise = *w.noise;
        out.contact_noise->level = w.noise->level * (1.0 - residual_amount);
    }
    out.contact_time = w.tau * w.w_h;
    const double ms = std::clamp(w.knob("measured_strike"), 0.0, 1.0);
    // The knock lasts as long as the hammer's contact where the measured strike says so.
    const double y = std::pow(std::min(w.tau / w.knock_contact, 1.0), w.impact_share * ms);
    out.knock_level = w.knock * std::exp2(ms * std::max((static_cast<double>(w.m) - 78.0) / 11.0, 0.0)) / y;
    out.knock_time = w.knock_contact * w.w_h * y;
    out.impact = w.impact_share * w.impact_register * w.impact * 5.5;
    out.strike_span = 1.0 / (0.3 * std::numbers::pi * w.f0);
    const double pulse = 1.5 * out.contact_time;
    if (!std::isnan(pulse)) out.strike_span = std::max(out.strike_span, pulse);
    out.rise_time = w.rise;
    out.onset_time = w.onset;
    out.pan = w.pan;
    out.damper = w.d;
    return out;
}

}  // namespace piano_engine::model
