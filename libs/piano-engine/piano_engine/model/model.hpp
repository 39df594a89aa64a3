#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "piano_engine/model/character.hpp"
#include "piano_engine/model/key_queries.hpp"
#include "piano_engine/model/note.hpp"
#include "piano_engine/model/strike_cache.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"
#include "piano_engine/strands/strands.hpp"
#include "piano_engine/voice/voice.hpp"

namespace piano_engine::model {

inline constexpr std::size_t KEYS = 88;

// Unison strings of a key index: one in the low bass, two up to key index 27, three above.
constexpr std::size_t strings_of(std::size_t key) noexcept { return key < 8 ? 1 : key < 28 ? 2 : 3; }

// How far each key of an old piano has drifted, drawn from the tone seed.
struct AgeRecord {
    double key_shift = 0;        // cents
    std::size_t odd_string = 0;  // 0 .. strings - 1
    double odd_shift = 0;        // cents
    bool drifts = false;
    std::array<double, 3> wobble{};  // cents per unit of age, per string
    friend bool operator==(const AgeRecord&, const AgeRecord&) = default;
};

struct SoundboardMode {
    double frequency = 0;  // Hz
    double ring = 0;       // T60, s
    double amplitude = 0;
    friend bool operator==(const SoundboardMode&, const SoundboardMode&) = default;
};

// One point of the soundboard curve: its response relative to its local average.
struct CurvePoint {
    double x = 0;  // log2 of the frequency
    double gain = 0;
    friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// The hammer's spectral shape at one strike: a low-pass of `rolloff` order above `corner_hz`.
struct HammerSetup {
    double corner_hz = 0;
    double rolloff = 0;
    std::size_t key = 0;
    friend bool operator==(const HammerSetup&, const HammerSetup&) = default;
};

// The note model of one piano: everything a strike needs that does not depend on the velocity.
// Built once per sound on the building thread (build_model), then read concurrently by every
// engine of the sound, their look-ahead workers and the level-law threads; the queries are pure
// and allocate nothing.
struct NoteScratch;

struct Model {
    std::vector<double> knobs;                   // the twice-resolved knob values, table order
    std::vector<std::vector<double>> key_knobs;  // per key index when the knobs have curves, else empty
    strands::Strands strands;
    voice::Voice voice;
    double rate = 0;
    std::uint64_t seed = 0;  // the engine seed
    std::vector<AgeRecord> age;                    // per key index
    std::vector<std::vector<double>> unison;       // per key index, cents per string
    std::vector<SoundboardMode> soundboard;
    std::vector<CurvePoint> soundboard_curve;      // 1200 points
    std::vector<double> level_factors;             // per key index
    std::optional<pluck::PluckSetup> pluck;
    mutable StrikeCache strikes;  // filled by note preparation; read without a lock
    // The part of excitation() that depends on the partial and the key alone, n^-1/2 times the
    // strike point's comb, for every key index and partial number up to 200 (key * 200 + n - 1):
    // made once by build_model, as every strike asks for it again. Empty in a model made
    // otherwise, where excitation() works it out each time, to the same bits.
    std::vector<double> partial_combs;
    // Per key index, the integral over the felt's compression that sets the hammer's contact
    // time in a strike's simulation, 0 until a strike of the key first works it out (a sum of
    // 2000 powers that every velocity's first strike would make again). Whichever thread works
    // it out keeps it; two that do so at once keep the same bits.
    mutable std::array<std::atomic<double>, KEYS> contact_integrals{};

    // The six seed settings as the seed knobs set them.
    static Character seed_settings(std::span<const double> knobs) noexcept;

    // A key's knob values: its own list when the knobs have curves, else the global ones.
    std::span<const double> key_values(std::size_t key) const noexcept;
    double global(std::string_view name) const noexcept;
    double of_key(std::size_t key, std::string_view name) const noexcept;

    // Fundamental of key index 0..87 from `tuning` and the `stretch` of the scale.
    double fundamental(std::size_t key) const noexcept;
    // Inharmonicity B: partial n lies at n f0 sqrt(1 + B n^2).
    double inharmonicity_of(std::size_t key) const noexcept;
    // The hammer at a velocity share 0..1, with the key's `hardness`.
    HammerSetup hammer(std::size_t key, double velocity, bool soft) const noexcept;
    HammerSetup hammer_of(std::size_t key, double velocity, bool soft, double hardness) const noexcept;
    // Rule-made amplitude of partial n (from 1) at frequency f under a hammer.
    double excitation(unsigned n, double frequency, const HammerSetup& h) const noexcept;
    // The partial's share of it that the hammer and the frequency leave out (see partial_combs).
    double partial_comb(unsigned n, std::size_t key) const noexcept;
    // Fills partial_combs.
    void make_partial_combs();
    // The contact integral of key index `key` (see contact_integrals).
    double contact_integral(std::size_t key) const noexcept;
    // Energy of the key's rule-made partials up to 16 kHz (at most 200) under a hammer.
    double rule_energy(std::size_t key, const HammerSetup& h) const noexcept;

    // The description of one strike of a MIDI note (21..108; any other gets an empty
    // description) at a MIDI velocity, with the soft pedal, within the limits, from the note's
    // seed; a plucked model plays the given string and fret, or chooses them. Only partials whose
    // number is a multiple of partial_step (0 counts as 1) become records. Same arguments, same
    // description, on any thread, from any number of threads at once; allocates the description
    // and its scratch.
    NoteSpec note_touched(std::uint8_t note, std::uint8_t velocity, bool soft, const NoteLimits& limits, std::uint64_t seed,
                          std::optional<std::pair<std::size_t, std::uint8_t>> pluck_choice, std::size_t partial_step) const;
    // The same description into `out`, replacing what it held, working in `scratch`. Nothing is
    // allocated, freed or locked when `out` has room for the limits' partials, the scratch was
    // made for these limits and this model's rate, the measured tables are loaded (load_tables)
    // and the strike table is kept or the scratch keeps it in place. The residual lists of `out`
    // are the scratch's, lent: give them back with NoteScratch::take_back before the next call.
    void note_into(NoteSpec& out, NoteScratch& scratch, std::uint8_t note, std::uint8_t velocity, bool soft,
                   const NoteLimits& limits, std::uint64_t seed, std::optional<std::pair<std::size_t, std::uint8_t>> pluck_choice,
                   std::size_t partial_step) const;

    // Loads every measured table a note of this model may read (each is loaded once per
    // process), so that no preparation loads one; for a caller that prepares notes on a thread
    // that must not allocate or lock.
    void load_tables() const;
};

}  // namespace piano_engine::model
