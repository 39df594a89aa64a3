#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "korvane_base/splitmix.hpp"
#include "korvane_core/pluck/pluck.hpp"
#include "korvane_core/stream/strings/oscillators.hpp"

namespace korvane_core::stream::strings {

// One sounding string note: a bank of decaying complex oscillators, two for each partial of its
// pluck (the string's two directions of motion: one that rings long, a twin that dies fast).
// Slow motion (bends, vibrato, slides, the tension glide, small random walks, release damping)
// is computed every 32 samples of the voice's own age and folded into the oscillators' steps.
//
// The string engine owns its voices and drives them on its audio thread: it builds them at note
// starts (`assign` reuses a voice's storage), writes the gesture fields between renders and sets
// `recompute` when a change must act at the next sample. Rendering allocates nothing; a new voice
// allocates its oscillators' room, `assign` and `add` only when it is too small.
class Voice {
public:
    // Oscillators, with the rotations of the current control period.
    Oscillators oscs;

    // Identity.
    std::uint8_t key = 0;     // MIDI note
    std::size_t string = 0;   // string index

    // Clock, in samples of the voice's own age.
    std::uint64_t age = 0;
    bool recompute = false;   // run a control step before the next sample
    std::uint64_t fade_in = 0;  // length of the engine's fade-in

    double level_ref = 1e-12;  // sum of the oscillators' starting amplitudes

    // Tension glide: the pitch excess of a hard pluck, falling with the first partial.
    double glide = 0.0;       // pitch ratio minus 1
    double glide_rate = 0.0;  // 1/s

    // Bend: a second-order follower of the target.
    double bend = 0.0;         // cents now
    double bend_target = 0.0;  // cents
    double bend_speed = 0.0;   // cents/s
    double bend_omega = 6.72;  // natural angular frequency, rad/s
    double bend_damping = 1.0; // damping ratio
    std::uint64_t bend_hold = 0;  // samples during which the follower stands still
    std::uint64_t bend_at = 0;    // age at which bend_target becomes bend_then; 0 = none
    double bend_then = 0.0;    // cents
    double last_bend = 0.0;    // cents at the previous control step

    // Vibrato: a one-sided swing up from the pitch.
    double vibrato_depth = 0.0;  // cents; 0 = none
    double vibrato_rate = 4.0;   // Hz
    double vibrato_scale = 1.0;
    double vibrato_delay = 0.0;  // s from the start
    double vibrato_fade = 0.1;   // s
    bool vibrato_smooth = false; // smoothstep fade-in
    double vibrato_phase = 0.0;  // cycles

    // Dip: a downward periodic pitch swing.
    double dip_depth = 0.0;      // cents; 0 = none
    std::uint64_t dip_start = 0; // age
    double dip_phase = 0.0;      // cycles
    double dip_ratio = 0.85;     // its rate as a share of vibrato_rate

    // Slide into the note, fret by fret.
    double slide_from = 0.0;          // semitones away at the start
    std::uint64_t slide_length = 0;   // samples
    std::uint64_t slide_elapsed = 0;  // samples

    // Small random walks of a held note.
    double wander = 0.0;                        // common strength; 0 = none
    std::array<double, 2> vibrato_wander{};     // vibrato rate walk, vibrato depth walk
    double wobble_wander = 0.0;
    double drift_wander = 0.0;
    double drift_cents = 0.6;                   // cents of pitch drift per unit of walk
    double drift_time = 0.4;                    // time constant of the drift walk, s
    double level_wander_db = 0.0;               // dB of level walk per unit; 0 = none
    double level_walk = 0.0;
    double level_smooth = 0.0;
    korvane_base::SplitMix64 rng{0x9e3779b97f4a7c15ULL};

    // Damping.
    double damping = 0.0;        // extra decay rate of every partial, 1/s
    double upper_damping = 0.0;  // extra decay rate of the upper partials, 1/s
    double release_time = 0.0;   // s
    std::uint64_t release_at = 0;  // age of a scheduled release; 0 = none
    bool released = false;

    double last_level_db = 0.0;  // the level term of the previous control step

    // Read and written only by the engine.
    std::uint8_t velocity = 64;
    std::uint8_t slide_out = 0;
    std::uint64_t released_at = std::numeric_limits<std::uint64_t>::max();  // absolute sample
    double bend_hold_time = 0.25;    // s
    double vibrato_grow_time = 1.2;  // s
    bool fretted = false;
    bool strummed = false;
    bool incidental = false;
    bool sympathetic = false;
    bool held = false;

    // A voice of a key on a string from a pluck: two oscillators for each partial, every other
    // field at its starting value.
    Voice(std::uint8_t key, std::size_t string, const pluck::Pluck& pluck);

    // Rebuilds this voice in place exactly as the constructor would, keeping the room of its
    // oscillators: allocates nothing when it holds two oscillators per partial.
    void assign(std::uint8_t key, std::size_t string, const pluck::Pluck& pluck);

    // A second excitation of the sounding string (a hammer-on, a pull-off): the oscillators a new
    // voice of this key and string would get from the pluck are appended, and a control step is
    // due. The level reference, the glide and every gesture stay as they are.
    void add(const pluck::Pluck& pluck);

    // Adds the voice's next out.size() samples into out (which it does not clear), running the
    // control steps that fall on multiples of 32 of its age, and any that `recompute` asks for.
    // Audio thread; allocates nothing.
    void render_whole(std::span<double> out, double rate);

private:
    Voice() = default;
    void control_step(double rate, bool avx2);
    void walk(double dt) noexcept;
    void run_bank(std::span<double> out, bool avx2) noexcept;
    void start(const pluck::Pluck& pluck);

    // Cached 2^x of the pitch and e^x of the glide step, keyed by their exponents' bits.
    std::uint64_t pitch_key_ = ~std::uint64_t{0};
    double pitch_factor_ = 1.0;
    std::uint64_t glide_key_ = ~std::uint64_t{0};
    double glide_step_ = 1.0;
    // Whether every oscillator's gain was last computed, without the partial-dependent terms,
    // from `gain_inputs_` (the bits of the level step, the damping, the slide's damping and the
    // rate); an oscillator added since has none.
    bool gains_current_ = false;
    std::array<std::uint64_t, 4> gain_inputs_{};
};

}  // namespace korvane_core::stream::strings
