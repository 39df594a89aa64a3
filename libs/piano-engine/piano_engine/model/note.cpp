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
    note::string_partials(w, out);

    // Assembly.
    out.strands.resize(out.partials.size(), NoteSpec::NO_STRAND);
    out.contact_time = w.tau * w.w_h;
    out.strike_span = 1.0 / (0.3 * std::numbers::pi * w.f0);
    const double pulse = 1.5 * out.contact_time;
    if (!std::isnan(pulse)) out.strike_span = std::max(out.strike_span, pulse);
    out.damper = w.d;
    return out;
}

}  // namespace piano_engine::model
