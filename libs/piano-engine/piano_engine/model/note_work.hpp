#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "piano_engine/model/model.hpp"
#include "piano_engine/model/note_scratch.hpp"
#include "piano_engine/tonematch/tonematch.hpp"
#include "piano_engine/voicing/voicing.hpp"

// The working values one strike's preparation passes from stage to stage. Private to the note
// model's sources.
namespace piano_engine::model::note {

inline constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ULL;
inline constexpr double LN_1000 = 6.9078;

struct Work {
    const Model& model;
    const NoteLimits& limits;
    // Where every stage keeps its lists: the caller's, or one of the Work's own.
    std::unique_ptr<NoteScratch> own;
    NoteScratch& s;
    bool soft = false;
    std::uint64_t seed = 0;
    std::size_t step = 1;  // partial step
    std::optional<std::pair<std::size_t, std::uint8_t>> pluck;  // string and fret

    // Set-up and decay rules.
    std::size_t k = 0;
    std::uint8_t m = 0;
    std::uint8_t vc = 0;
    double v = 0;
    double f0 = 0, B = 0;
    std::uint64_t note_seed = 0;
    HammerSetup hammer;
    double f_max = 0;
    double S = 1, a = 0, b = 0, h_hf = 1, f_c = 0, R = 1, r_w = 0, L_after = 0, d = 0, t_d = 0;

    // Level and shaping.
    double t = 0;
    const voicing::Voicing* guitar = nullptr;
    const tonematch::ToneMatch* tone = nullptr;
    double lvl = 1;  // the level before the dynamic range and the level law
    double L = 0;
    bool mp = false;
    double bell = 0, bell1 = 0;
    std::size_t n_s = 1;
    double Y = 0, z = 1, beta = 0, g_u = 1;
    double irregularity = 0, ps = 0;
    std::uint64_t phase_seed = 0, strand_seed = 0;
    double chi = 0;
    double h_m = 0, build = 0;

    // Strike and partials. The table is the cache's (it lives as long as the model) or the
    // scratch's own.
    const StrikeTable* strike = nullptr;
    double w_h = 1, tau = 0;
    std::vector<Excitation>& excitation;
    std::vector<std::optional<voicing::Measured>>& measured;
    bool own_record = false;  // the measured partials are the note's own record of the every-key table

    // The first string's partials by number (index 0 unused): frequency, amplitude without the
    // string share, prompt decay rate; for the stages after the strings.
    std::vector<std::array<double, 3>>& first_string;

    // The strike's scalar values.
    double knock = 0, knock_contact = 0, pan = 0, rise = 0, onset = 0;
    std::optional<ContactNoise> noise;
    double impact_share = 0, impact_register = 1, impact = 0;

    // The share of the strike's noise that the measured attack residual carries.
    double residual_amount = 0;

    Work(const Model& mo, const NoteLimits& li, NoteScratch& scratch)
        : model(mo), limits(li), s(scratch), excitation(s.excitation), measured(s.measured), first_string(s.first_string) {
        clear();
    }
    // With lists of its own, for a single note.
    Work(const Model& mo, const NoteLimits& li)
        : model(mo), limits(li), own(std::make_unique<NoteScratch>(li, mo.rate)), s(*own), excitation(s.excitation),
          measured(s.measured), first_string(s.first_string) {}
    // A moved Work keeps the same lists (its own move with it).
    Work(Work&&) = default;

    void clear() noexcept {
        excitation.clear();
        measured.clear();
        first_string.clear();
    }

    double knob(std::string_view name) const noexcept { return model.of_key(k, name); }
    // The extra decay rate a partial at f takes while the damper lies on the string.
    double damper_rate(double f) const noexcept { return d > 0 ? (1.0 + f / 6000.0) * LN_1000 / t_d : 0.0; }
    double global(std::string_view name) const noexcept { return model.global(name); }
};

// A keyboard table: breakpoints (key index, value) from 0 to 87, linear or geometric between.
struct Point {
    double k, value;
};
double along_keys(std::span<const Point> table, double k, bool geometric) noexcept;

// The felt's stiffness exponent at rest for key index `key`, and the integral over its
// compression that sets the contact time of a strike's simulation (see Model::contact_integrals).
double felt_exponent(std::size_t key) noexcept;
double contact_integral_of(std::size_t key) noexcept;
// Linear between the breakpoints, held at the end values outside them.
double held(std::span<const Point> table, double x) noexcept;

void set_up(Work& w, std::uint8_t velocity);                 // stages 2 to 4
void level_and_shaping(Work& w);                             // stages 5 and 6
void strike_table(Work& w);                                  // stage 7
void excitation_partials(Work& w);                           // stage 8
void measured_partials(Work& w);                             // stage 9
void shape_measured(Work& w);                                // stage 10
void even_and_colour(Work& w);                               // stage 12
void excitation_tone(Work& w);                               // stage 13
void string_partials(Work& w, NoteSpec& out);                // stage 14
void decay_floors(Work& w);                                  // stage 11
void strike_partials(Work& w, NoteSpec& out);                // stage 15
void strike_values(Work& w);                                 // stage 16
void attack_residual(Work& w, NoteSpec& out);                // stages 17 and 18
// The modes of the body thump a measured guitar's note adds to its records (0 for any other).
std::size_t body_modes(std::string_view guitar) noexcept;

// The decay floors over measured partials, given each partial's rule floor (the rule's late
// rate x S / 3, one per partial that has a frequency) and the value of `prompt_model`.
void decay_floors(std::span<std::optional<voicing::Measured>> measured, std::span<const double> rule_floor, double prompt_model);
// The same with its working list given.
void decay_floors(std::span<std::optional<voicing::Measured>> measured, std::span<const double> rule_floor, double prompt_model,
                  std::vector<std::optional<double>>& side);

// The second and third strings' start angles (rad) against the first for the other strings'
// share g (0.05..1): a table start refined by Newton steps so the three strings' sum vanishes.
std::array<double, 2> unison_angles(double g) noexcept;

}  // namespace piano_engine::model::note
