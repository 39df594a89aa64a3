#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "piano_engine/model/note.hpp"
#include "piano_engine/regulate/body_response.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/strands/strands.hpp"
#include "piano_engine/stream/synth/oscillators/complex.hpp"
#include "piano_engine/stream/synth/voices/noise.hpp"
#include "piano_engine/stream/synth/oscillators/osc.hpp"

// One sounding note of the piano engine: its partial oscillators, strand motion, hammer noise,
// onset, knock and strike pulse, and the gains of its dampers and release. Made at a strike on
// the engine's rendering thread, in place in a voice whose lists the engine reserved (then
// nothing is allocated), and played by segment rendering, which allocates nothing for it.
namespace piano_engine::stream::synth {

inline constexpr std::size_t STRANDS = strands::STRANDS;

// Two strands that trade energy and pull each other's pitch and gain.
struct Coupling {
    std::size_t a = 0, b = 0;  // a < b
    double A = 0;    // exchange depth
    double f1 = 0;   // exchange frequency, Hz
    double phi1 = 0;
    double B = 0;    // pitch modulation depth, cents
    double C = 0;    // gain modulation depth
    double f2 = 0;   // modulation frequency, Hz
    double phi2 = 0;
};

// A note's couplings: each strand couples with at most its two nearest neighbours, so a fixed
// list holds them all and a voice made in place needs no memory for them.
class Couplings {
public:
    static constexpr std::size_t MOST = 2 * STRANDS;
    const Coupling* begin() const noexcept { return items_.data(); }
    const Coupling* end() const noexcept { return items_.data() + count_; }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    void push_back(const Coupling& c) noexcept {
        if (count_ < MOST) items_[count_++] = c;
    }

private:
    std::array<Coupling, MOST> items_{};
    std::size_t count_ = 0;
};

// The slow life of a note's strands: couplings and per-strand onset shapes 1 + a e^(-t/tau).
struct StrandMotion {
    Couplings couplings;
    std::array<double, STRANDS> shape_depth{};
    std::array<double, STRANDS> shape_time{};  // s
};

// The random grain of render mode 1: slow and fast filtered noise on each strand's gain and pitch.
struct Grain {
    std::array<std::array<double, 6>, STRANDS> state{};  // xa, xb, ya, yb, fa, fb
    std::array<std::array<double, 2>, STRANDS> depth{};  // slow gain depth, slow pitch depth
    double fast_gain = 0, fast_pitch = 0;                 // D1, D2
    double slow_pole = 0, fast_pole = 0;                  // p1, p2
    double slow_scale = 0, fast_scale = 0;                // S1, S2
    std::uint64_t generator = 0;
};

struct Voice {
    std::optional<std::uint64_t> string;  // plucked string
    std::optional<Noise> noise;
    std::uint64_t render_mode = 2;  // 2: plain partials, 1: strands with grain, otherwise strands
    Grain grain;
    double reference_energy = 0;
    bool control_initialised = false;
    std::array<double, STRANDS> target_gains{};
    std::array<Cx, STRANDS> strand_rotations{};
    std::optional<StrandMotion> motion;
    std::array<double, STRANDS> gains{};  // current strand gains
    std::array<double, STRANDS> strand_frequencies{};
    Oscs partials;
    // How many oscillators of the room of partials are known to be mapped: what the rendering
    // thread may write there without meeting a page for the first time. The rendering thread's
    // own knowledge, never more than is so (a worker may have mapped more).
    std::size_t mapped = 0;
    // The room of partials past the oscillators it held when its engine handed over what it no
    // longer needed is being given back (see VoiceRooms::give_back_tails): no strike is made in
    // this list until that is done. Goes with the list, as mapped does.
    bool tail_out = false;
    // The residual's samples from the strike's sample residual_from on: all of them from the
    // strike, or, with a residual described rather than rendered, those made and not yet played
    // (see residual_stream and make_residual), so that a voice holds a piece's worth of them
    // rather than the whole residual.
    std::vector<float> residual_left, residual_right;
    std::uint64_t residual_from = 0;
    // What renders a described residual as the voice plays it: a voice made in place keeps one
    // (made with its lists, so that a strike allocates nothing); none for a voice never given a
    // described residual. Held apart so that moving a voice moves no frames' sums.
    std::unique_ptr<residual::Stream> residual_stream;
    std::size_t key = 0;
    std::uint64_t samples = 0;  // rendered since the strike
    std::uint64_t start = 0;    // offset of its first sample in the current block
    std::uint64_t onset_length = 0, rise_length = 0;
    double rise_time = 0;  // samples
    double pulse_amplitude = 0;
    std::uint64_t pulse_length = 2, knock_length = 1;
    double knock_time = 1;  // samples
    std::uint64_t end_sample = 0;
    double bend = 0;  // cents
    float pedal_level = 0;
    float damping_applied = 0;
    float damper_strength = 0;
    float knock_amount = 0;
    float gain_left = 1, gain_right = 1;
    float damper_target = 1, damper_gain = 1, release_target = 1, release_gain = 1;
    float peak = 0;
    bool stereo = false;
    bool share = false;
};

// Per partial, the share of it that the body should not hear: from the body response when the
// engine evens its keys, else 1 (the partial feeds the body whole).
void feed_shares(std::vector<float>& out, const regulate::BodyResponse* body,
                 std::span<const model::Partial> partials, std::span<const Weights> weights, std::uint32_t even_mode,
                 float share_boost);

// What a voice is made from besides its description.
struct VoiceInputs {
    std::size_t key = 0;
    std::uint8_t velocity = 0;
    std::uint64_t note_seed = 0;
    double rate = 0;
    double fundamental = 0;  // of the key, Hz
    std::optional<double> velocity_gain;  // when the engine measured its dynamics (noise and pulse)
    double pedal_down = 0;   // 1 - the sustain pedal's damping amount
    double stereo_spread = 0;
    double rattle = 0;
    std::optional<std::uint64_t> string;
    // The voice's residual lists already hold the note's (handed over), rather than the note's
    // description lending them to be copied.
    bool residual_taken = false;
    // The voice's residual stream is the description's residual, started and taken over from
    // its preparation, rather than to be started here.
    bool residual_streamed = false;
};

// The oscillators of a description's partials with their weights and shares (at most as many
// as there are weights and shares).
Oscs make_partials(const model::NoteSpec& note, std::span<const Weights> weights,
                               std::span<const float> shares, double rate);
// The same into `out`, replacing what it held.
void make_partials_into(Oscs& out, const model::NoteSpec& note, std::span<const Weights> weights,
                        std::span<const float> shares, double rate);

// The rest of the voice around its partials. The partials and the description's residual come
// level-corrected and at the velocity gain already (prepare_voice); the gain is applied here to
// the contact noise and the soundboard's pulse.
Voice make_voice(const model::NoteSpec& note, Oscs partials, const strands::Strands& layout,
                 const VoiceInputs& in);
// The same in `v`, whose partials are already made (make_partials_into), level-corrected and at
// the velocity gain, and
// whose other fields are as recycle left them: nothing is allocated while its residual lists have
// room for the description's.
void make_voice_in(Voice& v, const model::NoteSpec& note, const strands::Strands& layout, const VoiceInputs& in);

// A voice as new, keeping the room of its lists and its residual stream, for a later strike to
// be made in.
void recycle(Voice& v) noexcept;

// The residual's samples before `until` (counted from the strike) made, where the voice renders
// a described one, working in `scratch`, after letting go of those before the voice's current
// sample; nothing otherwise.
void make_residual(Voice& v, std::size_t until, residual::RenderScratch& scratch) noexcept;

// Whether the voice has residual samples at or after sample `at`, made or still to be made.
bool residual_left_after(const Voice& v, std::uint64_t at) noexcept;

}  // namespace piano_engine::stream::synth
