#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/reserve_touched.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/params/table.hpp"
#include "piano_engine/ping/ping.hpp"
#include "piano_engine/regulate/regulation.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/ring/ring.hpp"
#include "piano_engine/tonematch/tonematch.hpp"
#include "piano_engine/voicing/voicing.hpp"

namespace piano_engine::model {
namespace {

// Room for any list indexed by partial number, and for the lists of a measured table's bands or
// ratios, which are short.
constexpr std::size_t TABLE_ROOM = 64;

// Room for `n` entries, its pages mapped now where `mapped` (a scratch of the one thread that
// renders its engine, which must meet no page for the first time), else as its thread fills them.
template <class T>
void room(std::vector<T>& v, std::size_t n, bool mapped) {
    if (mapped) korvane_base::reserve_touched(v, n);
    else v.reserve(n);
}

// The longest pick tap the knob allows, in seconds: the residual's scratch keeps plans and room
// for every tap up to it.
double longest_pick_tap() noexcept {
    for (const auto& spec : params::table())
        if (spec.name == "pick_tau") return spec.max / 1000.0;
    return 0.0;
}

}  // namespace

std::size_t NoteScratch::most_partials(const NoteLimits& limits) noexcept {
    // Unison records (two per partial and string when detailed), the phantoms (fewer than 40),
    // the transient and the ping (at most one per partial number each) and a guitar's thump.
    const std::size_t p = limits.partials, s = std::max<std::size_t>(limits.strings, 1);
    return p * s * (limits.detailed ? 2 : 1) + 40 + 2 * p + 8;
}

std::size_t NoteScratch::most_residual(double rate) noexcept { return static_cast<std::size_t>(0.4 * rate) + 1; }

NoteScratch::NoteScratch(const NoteLimits& limits, double rate, bool keep_in_place, std::optional<ResidualRoom> residual_room)
    : in_place(keep_in_place), render(rate, residual_room ? residual_room->longest_tap : longest_pick_tap()) {
    const std::size_t p = limits.partials + 1;
    room(excitation, p, in_place);
    room(measured, p, in_place);
    room(measured_before, p, in_place);
    room(first_string, p + 1, in_place);
    for (auto* v : {&frequencies, &sigma, &shape, &q, &qd, &slope_x, &floors}) room(*v, p, in_place);
    room(modes, p, in_place);
    room(strike, p, in_place);
    room(curve, TABLE_ROOM, in_place);
    room(fitted, p, in_place);
    room(side, p, in_place);
    room(residual, p, in_place);
    room(shared_pair, p, in_place);
    room(has_pair, p, in_place);
    room(candidates, p, in_place);
    room(bands, TABLE_ROOM, in_place);
    const std::size_t samples = residual_room ? residual_room->samples : most_residual(rate);
    // The residual lists are lent to descriptions and may end up as a voice's, which the
    // rendering thread fills: mapped whoever owns the scratch.
    room(residual_left, samples, true);
    room(residual_right, samples, true);
}

void NoteScratch::take_back(NoteSpec& spec) noexcept {
    // The lists went out by move; they come back the same way, so their room is kept.
    if (spec.residual_left && spec.residual_left->capacity() >= residual_left.capacity()) residual_left.swap(*spec.residual_left);
    if (spec.residual_right && spec.residual_right->capacity() >= residual_right.capacity()) residual_right.swap(*spec.residual_right);
    spec.residual_left.reset();
    spec.residual_right.reset();
}

void Model::load_tables() const {
    (void)tonematch::ToneMatch::grand();
    (void)tonematch::ToneMatch::even();
    (void)regulate::Regulation::built_in();
    (void)regulate::Regulation::top_level();
    (void)regulate::Regulation::strike();
    (void)regulate::Regulation::strike_evened();
    (void)voicing::Voicing::every_key();
    (void)voicing::Voicing::grand();
    (void)voicing::Voicing::grand_top();
    (void)voicing::Voicing::grand_clean();
    (void)voicing::Voicing::grand_evened();
    (void)voicing::Voicing::grand_clean_evened();
    (void)voicing::Voicing::grand_top_clean();
    (void)voicing::Voicing::grand_top_evened();
    (void)voicing::Voicing::grand_top_clean_evened();
    (void)ring::RingTable::grands();
    (void)ring::RingTone::table();
    (void)ping::Ping::grand();
    (void)residual::Residual::grand();
    for (std::string_view guitar : {"nylon", "steel", "electric"}) {
        (void)voicing::Voicing::guitar(guitar);
        (void)residual::Residual::guitar(guitar);
        (void)residual::body_thump(guitar);
    }
}

NoteSpec Model::note_touched(std::uint8_t midi, std::uint8_t velocity, bool soft, const NoteLimits& limits, std::uint64_t seed,
                             std::optional<std::pair<std::size_t, std::uint8_t>> pluck_choice, std::size_t partial_step) const {
    NoteScratch scratch(limits, rate);
    NoteSpec out;
    note_into(out, scratch, midi, velocity, soft, limits, seed, pluck_choice, partial_step);
    return out;
}

void Model::note_into(NoteSpec& out, NoteScratch& scratch, std::uint8_t midi, std::uint8_t velocity, bool soft,
                      const NoteLimits& limits, std::uint64_t seed, std::optional<std::pair<std::size_t, std::uint8_t>> pluck_choice,
                      std::size_t partial_step) const {
    scratch.take_back(out);
    out.residual_plan.reset();
    out.contact_noise.reset();
    out.partials.clear();
    out.strands.clear();
    out.rise_time = out.onset_time = out.knock_level = out.knock_time = out.impact = out.contact_time = out.strike_span = 0;
    out.pan = out.damper = 0;
    // Every per-key table has 88 rows; no caller passes another note.
    if (midi < 21 || midi > 108) return;

    note::Work w(*this, limits, scratch);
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
}

}  // namespace piano_engine::model
