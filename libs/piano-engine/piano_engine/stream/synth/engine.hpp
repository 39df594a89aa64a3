#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "korvane_core/eq/eq.hpp"
#include "korvane_core/stream/engine.hpp"
#include "piano_engine/midi/event_kind.hpp"
#include "piano_engine/model/model.hpp"
#include "piano_engine/model/note_scratch.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"
#include "piano_engine/regulate/body_response.hpp"
#include "piano_engine/render/quality.hpp"
#include "piano_engine/stream/synth/ahead/ahead.hpp"
#include "piano_engine/stream/conv.hpp"
#include "piano_engine/stream/mics/mics.hpp"
#include "piano_engine/stream/room.hpp"
#include "piano_engine/stream/synth/bank/bank.hpp"
#include "piano_engine/stream/synth/sound/level.hpp"
#include "piano_engine/stream/synth/mic_weights.hpp"
#include "piano_engine/stream/synth/ahead/prepare.hpp"
#include "piano_engine/stream/synth/bank/ring_strings.hpp"
#include "piano_engine/stream/synth/voices/voice.hpp"
#include "piano_engine/stream/synth/voices/voice_crew.hpp"
#include "piano_engine/stream/synth/voices/voice_rooms.hpp"

// The piano render engine: built once per sound from a piano knob set, it takes timed note and
// pedal events and renders sample-accurate blocks through its body convolvers, microphones (or a
// plain mix), equaliser, room and output gain.
//
// Threads: new_with runs on the caller's thread, does all the slow work there and returns only
// when everything is built and every thread it started has ended; construction never fails. It
// allocates; takes what depends only on the sound (note model, body responses, level law,
// velocity gains: see sound/sound.hpp) from the process's share, making it when no engine has it (with
// `dynamics` on and its levels in no cache, measuring them on three threads of its own); and
// builds the engine's own convolvers, room, microphones and voices.
// start_ahead, also on a thread that may allocate, readies the engine to be played live: it maps
// the rooms of the voices a chord reaches first, starts the look-ahead workers ahead of the
// first announcement, and starts the helpers that render the voices' partials beside the
// rendering thread (voices/voice_crew.hpp), whose voices run waits for at most one voice's
// partials long, spinning, without a lock. Afterwards one owner thread calls event, run and
// idle. run allocates nothing, frees nothing and takes no lock, strikes, releases and pedals
// included: everything a strike works in is made here (the note's working lists, the FFT plans of its residual and pick
// tap, the measured tables it reads, its description, weights and shares, and 256 voices with
// room for the largest note this sound can make (model::most_partials, worked out from the note
// model's rules for every key, velocity, pedal and string) and a stream each that renders their
// residual a hop at a time as they play it, keeping only the samples still to be played (a
// guitar's pick tap, which comes rendered, whole), every page of it written here so that none is
// first met while rendering, but for the voices' rooms, which start_ahead maps for the voices a
// chord reaches first and the look-ahead's workers map ahead of need deeper in the free stack,
// see VoiceRooms), a strike makes its voice in a free one, an ended voice goes back to
// the free ones with its room, and the felt-hammer tables that strikes simulate are kept in a
// store reserved with the sound in the note model's lock-free cache, shared by the sound's
// engines (past the store's 2048 tables a strike simulates its table again each time: the same
// table, at the cost of the simulation). The event
// queue keeps its storage (a flood past 1024 events for one block is dropped). The sympathetic
// strings' lists and bank are reserved here as well; a press that needs more room than they hold
// grows them. An announced strike whose preparation is not ready takes its share of the call's:
// it prepares requests of this call's strikes that no worker has begun, in lists the look-ahead
// made for it when it started (see Ahead). run reads no clock but where such a strike waits for
// what the look-ahead prepared (polling the workers' results, never sleeping, at most 1.5 ms
// after the last one came; once a wait runs out, the later strikes of the same call do not wait). prefetch, on the same thread, starts the four look-ahead workers at the first
// announcement when start_ahead has not (allocating), and queues its requests in fixed rings,
// waking a worker, without allocating or locking; what the workers send is given back to them to
// be filled again or dropped there. A strike announced ahead costs the render thread the strings
// it sets ringing and little more: its voice takes the prepared lists over in exchange for its
// own; one that was not (or a plucked one whose string or harmonic was not foreseen) is prepared
// at the strike, as long as the look-ahead's own work. The engine is destroyed off the audio thread:
// its destructor joins the workers (at most one preparation long).
namespace piano_engine::stream::synth {

// How firmly the dampers of released keys rest on their strings at a sustain pedal value:
// 1 with the pedal up, 0 only fully down (127), falling steeply in between.
double damping_amount(std::uint8_t sustain) noexcept;

// How much of each note the note model builds, by quality.
model::NoteLimits note_limits(render::QualityLevel q) noexcept;

// The two resolved knob lists of construction: `once` (the macro knobs applied once) feeds the
// body, room, equaliser, microphones and note-time settings; `twice` (applied again) feeds the
// note model. Presets are voiced with both, so both stay.
struct ResolvedKnobs {
    params::Params once;
    params::Params twice;
};
ResolvedKnobs resolve_knobs(const params::Params& knobs);

// Settings fixed at construction that strikes, voices and segments read.
struct NoteSettings {
    double resonance = 0;
    double string_ring = 0;
    double resonance_wash = 0;
    double resonance_corner = 0;  // Hz
    double regulation = 0;
    double rattle = 0;
    float share_boost = 1.1885022f;  // 1.5 dB
    float residual_direct = 0;
    float landing_base = 0;
    float release_floor = 0;  // 0: releases are never cut
    float landing_coefficient = 0;
    float restrike = 0;
    float release_coefficient = 0;
    bool ring_model = false;
    bool key_phases = false;
    std::uint32_t dynamics_on = 0;
    std::array<float, 128> velocity_gains{};
};

class SynthEngine {
public:
    static constexpr std::size_t BLOCK = 1024;
    static constexpr std::size_t MAX_OFFSET = BLOCK - 1;
    // In pieces, the voices and strings are looked at (release cut, dampers and fades at rest,
    // voices and strings ended) at every event and every multiple of this on the engine's clock,
    // so pieces that start and end on multiples of it, of any length, render the same sound
    // (bit for bit where no look falls inside a stretch between events, within rounding else).
    static constexpr std::size_t STRETCH = korvane_core::stream::PIECE_GRID;
    // Voices made ready at construction; a strike past them takes the quietest one's place.
    static constexpr std::size_t VOICES = 256;
    // Frames of this length in which the music left the rooms of free voices alone let them go
    // back to the system (VoiceRooms).
    static constexpr double QUIET_SECONDS = 5.0;
    // How often an engine that rings out gives back the rooms of the voices that have ended.
    static constexpr double RING_LOOK = 0.5;
    // Live, the most strikes of one call that are made as they come, whether or not the
    // look-ahead has prepared them: a chord of two hands sounds at once; see set_live.
    static constexpr std::size_t STRUCK_AT_ONCE = 16;
    // New oscillators the sympathetic bank of an engine that rings out still takes (a pedal
    // pressed again over its last voices); the room of the rest of its reserve goes back.
    static constexpr std::size_t RING_BANK_ROOM = 2048;
    // Free voices an engine that rings out keeps with their room past its queued strikes (see
    // unneeded): a pedal pressed again takes none, so these are only for a strike that comes all
    // the same. Of their partials' room only the top one's stays mapped; the others' comes back a
    // page at a time as such strikes fill it.
    static constexpr std::size_t RINGING_VOICES = 8;
    // Felt-hammer tables the engine keeps for its strikes without allocating.
    static constexpr std::size_t STRIKE_TABLES = 2048;

    // A natural harmonic waiting for the next strike of its key (see set_harmonic).
    using Harmonic = synth::Harmonic;

    // The only constructor: knob set, sample rate, quality, engine seed and the optional plucked
    // set-up (absent for the piano).
    static SynthEngine new_with(const params::Params& knobs, double rate, render::QualityLevel quality,
                                std::uint64_t seed, std::optional<pluck::PluckSetup> pluck);

    // Queues an event for the next block at min(offset, 1023).
    void event(std::uint64_t offset, midi::EventKind word);

    // Renders n samples (1024 with pieces false, at most 1024 with pieces true) into the first n
    // entries of left and right, overwriting them. n = 0 renders nothing and keeps the queue.
    void run(std::span<float> left, std::span<float> right, std::size_t n, bool pieces) noexcept;

    // Nothing sounds any more: no voice, every convolver and reflection line silent, the room
    // at rest. Queued events do not count, but strikes a live call held back do: they were due
    // in a call already rendered, and sound in the next.
    bool idle() const noexcept;

    // Announces a coming strike of `note` at `velocity`, so that its voice is prepared on a worker
    // thread (a plucked one on the strings its strike may choose).
    void prefetch(std::uint8_t note, std::uint8_t velocity);
    // Readies the engine to be played live, off the rendering thread: maps the rooms of the top
    // VoiceRooms::BUILT free voices (every key struck at once and a few still ringing), and starts
    // the look-ahead workers now, so that the first announcement finds them running (prefetch
    // would start them, allocating). An engine that only renders offline need not call it: its
    // rooms are mapped by the workers, or as they are first filled. Nothing when the workers run
    // already.
    void start_ahead();

    // Whether what is rendered is heard as it is made (a host's real-time processing: true) or
    // is a bounce (false, as at construction). Live, in a call that strikes more than
    // STRUCK_AT_ONCE keys (a cluster of the whole keyboard struck at once), a strike announced
    // to the look-ahead whose preparation has not come yet is neither prepared nor waited for on
    // the rendering thread: it and every event after it wait for the next call and apply at its
    // first frame, in their order, so that the workers prepare the cluster in parallel while
    // this call's frames are rendered. A strike so held sounds at most one call late; what the
    // workers have not prepared by then is prepared on the rendering thread, as a strike the
    // look-ahead was not told of always is. A bounce never holds a strike back, so it sounds
    // the same however fast the workers are. Owner thread, between calls; allocates nothing.
    void set_live(bool live) noexcept { live_ = live; }

    // The engine has left its slot and rings out: from now on it is given releases and pedals,
    // but no new note and no announcement. The look-ahead lets its lists go, the sympathetic
    // bank's reserve past RING_BANK_ROOM more oscillators goes back (see Bank::close_room), and
    // every RING_LOOK seconds the rooms of the voices that are no longer sounding go back (see
    // VoiceRooms), all by the workers; what sounds keeps its bits. Owner thread; allocates, frees and locks
    // nothing. A strike that comes all the same (one queued before) is made at the strike.
    void ring_out() noexcept;

    // After ring_out, by whoever can hand what it gets to a thread that frees it: what the engine
    // will never touch again, which destroying frees, or none (when ring_out had nothing to let
    // go of, or when asked again). That is the look-ahead, whose workers end with it once they
    // are done with the rooms they were giving back, and, of the free voices, all but the
    // RINGING_VOICES on top of the stack and one more for each strike still queued, with their
    // lists and residual streams. With them, by the workers or by whoever stops them, goes the
    // room no voice will fill again: past the oscillators of the voices sounding now (their notes
    // only shrink), the partials' room of the free voices kept but for those on top that the
    // queued strikes and one more may take, and the ends of the voice lists and damper glides.
    // The engine then maps and gives back no more rooms: those of the voices that end stay until
    // it is destroyed. Owner thread; allocates, frees and locks nothing. A strike that comes all
    // the same is made at the strike in a free voice left, else in the quietest voice's place
    // (while that room is still being given back, one of the voices whose room stays). The
    // engine, if destroyed first, stops the workers itself.
    std::unique_ptr<korvane_core::stream::Unneeded> unneeded() noexcept;

    // A natural harmonic for the next strike of `key` in the plucked mode: the open string's
    // note at node 2..6 on that string. At most one per key; a later one replaces it.
    void set_harmonic(std::uint64_t string, std::uint8_t key, std::uint8_t open_note, std::uint64_t node);

    // Bends every sounding voice of a key index (0..87) by `cents` from the next segment on: the
    // pitch movements of the engine's owner (slides, bends, vibrato). Voices struck later start
    // unbent. Owner thread; allocates nothing.
    void bend_key(std::size_t key, double cents) noexcept;

    // The chain before the output gain, for measuring engines.
    void set_raw_output(bool raw) noexcept { raw_output_ = raw; }
    // Renders without the room from now on, for measuring engines (the room would smear one
    // strike into the next).
    void take_room() noexcept { room_.reset(); }

    double rate() const noexcept { return rate_; }
    std::uint64_t seed() const noexcept { return seed_; }
    const model::NoteLimits& limits() const noexcept { return limits_; }
    const std::shared_ptr<const model::Model>& model() const noexcept { return model_; }
    const std::optional<regulate::BodyResponse>& body_response() const noexcept { return inputs_->body_response; }
    const WeightSettings& weight_settings() const noexcept { return weights_; }
    const NoteSettings& settings() const noexcept { return settings_; }
    std::uint32_t even_mode() const noexcept { return even_mode_; }
    float body_low_bypass() const noexcept { return body_low_bypass_; }
    const regulate::HighPass& body_high_pass() const noexcept { return body_high_pass_; }
    float output_gain() const noexcept { return output_gain_; }
    const room::Room* room() const noexcept { return room_.get(); }
    const std::optional<korvane_core::eq::Eq>& equaliser() const noexcept { return equaliser_; }
    const std::optional<mics::Mics>& microphones() const noexcept { return mics_; }
    std::span<const std::pair<std::uint64_t, midi::EventKind>> queued() const noexcept { return queue_; }
    const std::vector<Voice>& voices() const noexcept { return voices_; }
    // The free voices, the top of their stack last: a strike takes the top one.
    const std::vector<Voice>& free_voices() const noexcept { return free_voices_; }
    // The rooms of the free voices, which workers map ahead of need and give back once the music
    // leaves them alone; null where the system cannot map pages for a worker, and every room was
    // mapped at the build.
    const VoiceRooms* voice_rooms() const noexcept { return rooms_.get(); }
    // What renders the voices' partials, with helpers once start_ahead has run.
    const VoiceCrew& crew() const noexcept { return *crew_; }
    // The look-ahead, none before the first announcement.
    const Ahead* ahead() const noexcept { return ahead_.get(); }
    Ahead* ahead() noexcept { return ahead_.get(); }
    const std::vector<Harmonic>& harmonics() const noexcept { return harmonics_; }
    const std::array<std::uint32_t, model::KEYS>& held() const noexcept { return held_; }
    const std::array<std::uint8_t, model::KEYS>& sostenuto_latched() const noexcept { return sostenuto_latched_; }
    const std::optional<std::array<LawRow, model::KEYS>>& level_law() const noexcept { return inputs_->level_law; }
    // What strikes are made from, shared with the look-ahead's workers.
    const std::shared_ptr<const StrikeInputs>& strike_inputs() const noexcept { return inputs_; }
    // The sympathetic strings: present at Final when `resonance` or `string_ring` asks for them.
    const std::optional<Bank>& sympathetic() const noexcept { return sympathetic_; }

    SynthEngine(SynthEngine&&) noexcept = default;
    SynthEngine& operator=(SynthEngine&&) noexcept = default;

private:
    explicit SynthEngine(std::array<conv::Convolver, 2> body) : body_convolvers_(std::move(body)) {}

    // What unneeded hands over, made with the voices so that handing it over allocates nothing.
    struct Handed;
    struct HandedDeleter {
        void operator()(Handed* h) const noexcept;
    };
    // The look-ahead once handed over: whichever of the engine and the holder it went to goes
    // first stops its workers, which may still be giving back rooms of both.
    struct HandedAhead {
        std::shared_ptr<Ahead> ahead;
        HandedAhead() = default;
        HandedAhead(HandedAhead&&) noexcept = default;
        HandedAhead& operator=(HandedAhead&& other) noexcept;
        ~HandedAhead();
    };

    // A voice whose damper gain moves in the current segment, and where its ramp lies.
    struct Landing {
        std::size_t voice;
        std::size_t n;
        std::size_t offset;
        float gain;
    };
    // One event at sample `at` of the block.
    void apply(std::size_t at, midi::EventKind word) noexcept;
    void strike(std::size_t at, std::size_t key, std::uint8_t velocity);
    // A note-on on the keyboard.
    static bool is_strike(midi::EventKind word) noexcept;
    // The strikes the first `first` queued events make (all of them by default).
    std::size_t queued_strikes(std::size_t first = SIZE_MAX) const noexcept;
    // The strings a plucked strike of `note` announced now is prepared on, the expected one first.
    std::size_t likely_strings(std::uint8_t note, std::array<Choice, Ahead::MOST_CHOICES>& out) const noexcept;
    // The other strings ring along with a strike's prepared voice: by the ring model from its
    // drives, else by the wash model from its partials (before the velocity gain).
    void ring_along(const PreparedVoice& prepared, std::optional<double> velocity_gain, std::size_t key, std::uint64_t note_seed);
    // The strings that the sustain pedal, now down by u, has freed since voice v last excited
    // them ring along with it; g0 is the voice's damper gain now.
    void pedal_rings(const Voice& v, float g0, float u);
    // 0 while the key is held or latched, else the damping amount of the sustain pedal.
    double key_damping(std::size_t key) const noexcept;
    // The sound of samples [from, to), a stretch between events, into the block buses; the
    // voices are looked at every `stretch` frames of the engine's clock inside it as well.
    void render_segment(std::size_t from, std::size_t to, std::size_t stretch) noexcept;
    // The dampers' glides over [from, to), each coming to rest at a look near enough its target.
    void land_dampers(std::size_t from, std::size_t to, std::span<const std::size_t> looks) noexcept;
    void retire_finished() noexcept;
    // The voice a strike is made in: a free one appended to the list, or, with every voice
    // sounding, the quietest one whose key is up (the quietest of all when every key is down).
    Voice& voice_for_strike() noexcept;
    // Reserves everything a strike works in (construction only, once the sound is in place).
    void reserve_strikes();
    // start_ahead's mapping: the rooms at the top of the free stack, each as far as one key of a
    // whole-keyboard chord made in place fills it, and a few as far as the largest note.
    void map_top_rooms() noexcept;
    // Before a strike made in place writes n oscillators into voice v: of v's room and the free
    // voices' rooms the rendering thread may touch, the one known mapped for the fewest that are
    // still n or more goes to v; with none, and v's own known mapped short of n, the room not known
    // mapped at all nearest the top of the stack does.
    void take_mapped_room(Voice& v, std::size_t n) noexcept;
    // Before voice v takes over a prepared list known mapped for `mapped` oscillators and hands
    // its room to the look-ahead in exchange: the room known mapped the farthest that is still no
    // farther than that goes to v, so that the free rooms keep the reach they had (false, and v's
    // room untouched, when every room known mapped at all reaches farther: the strike then copies
    // the list into one of them instead).
    bool trade_room(Voice& v, std::size_t mapped) noexcept;
    // At the start of a call of `frames` frames whose queued strikes (`struck`: any) leave
    // `reached` voices free: once the music has left the rooms of the voices deep in the free
    // stack alone for QUIET_SECONDS, has a worker give them back (VoiceRooms).
    void let_quiet_rooms_go(std::size_t reached, std::size_t frames, bool struck) noexcept;
    // At the hand-over (unneeded): has the room past the sounding voices' oscillators given back
    // with the rest, where a strike that comes all the same can be kept out of it until it is gone.
    void give_back_tails() noexcept;
    // Whether the tails asked for by give_back_tails may still be being given back.
    bool tails_pending() noexcept;
    // Steps 6 to 11 of a block: the body feed split, the body convolvers and the bypass.
    void run_body(std::size_t n, bool pieces) noexcept;
    // The buses mixed plainly into the output.
    void plain_mix(std::span<float> left, std::span<float> right, std::size_t n) noexcept;

    // Block buses, BLOCK samples each.
    struct Buses {
        std::vector<float> direct_left, direct_right, body_feed, knock, share, ring_left, ring_right;
        std::vector<float> bypass, body_left, body_right;
    };

    std::vector<std::pair<std::uint64_t, midi::EventKind>> queue_;
    // Live (set_live): the events at the front of the queue that the last call held back, which
    // the next call applies at its first frame.
    std::size_t held_over_ = 0;
    bool live_ = false;
    Buses buses_;
    std::array<conv::Convolver, 2> body_convolvers_;
    std::array<float, 2> feed_split_{};   // body feed high-pass states
    std::array<float, 2> share_split_{};  // share bus high-pass states
    float body_low_bypass_ = 0;
    regulate::HighPass body_high_pass_;
    std::uint32_t even_mode_ = 0;
    std::optional<mics::Mics> mics_;
    std::optional<korvane_core::eq::Eq> equaliser_;
    std::unique_ptr<room::Room> room_;
    float output_gain_ = 0;
    bool raw_output_ = false;

    double rate_ = 0;
    std::uint64_t seed_ = 0;
    std::uint64_t strikes_ = 0;
    std::uint64_t clock_ = 0;  // frames rendered since construction
    model::NoteLimits limits_;
    // Both are the sound's (see sound/sound.hpp), shared with every engine that plays it.
    std::shared_ptr<const model::Model> model_;
    std::shared_ptr<const StrikeInputs> inputs_;
    std::optional<Bank> sympathetic_;
    std::shared_ptr<const RingPartsTable> ring_parts_;  // the parts of the bank's strings, with it
    RingWork ring_work_;
    WeightSettings weights_;
    NoteSettings settings_;

    // Key and pedal state.
    std::array<std::uint8_t, model::KEYS> sostenuto_latched_{};
    std::array<std::uint32_t, model::KEYS> held_{};
    std::uint8_t soft_down_ = 0, sostenuto_down_ = 0, sustain_ = 0;
    std::vector<Harmonic> harmonics_;

    std::vector<Voice> voices_;
    std::vector<Voice> free_voices_;  // with the room of their lists, for the next strikes
    // The rooms of the free voices, which the look-ahead's workers map ahead of need and give
    // back once the music leaves them alone; none where every room was mapped at construction.
    std::shared_ptr<VoiceRooms> rooms_;
    // After the voices, so that its workers, which map their rooms, have stopped before the
    // rooms are freed.
    std::shared_ptr<Ahead> ahead_;  // none until the first announcement, nor once handed over
    // What a strike works in when nothing was prepared for it.
    std::unique_ptr<PrepareScratch> strike_scratch_;
    PreparedVoice prepared_;
    // What renders the voices' partials: helpers from start_ahead on, the rendering thread alone
    // before.
    std::unique_ptr<VoiceCrew> crew_;
    std::vector<Landing> landings_;
    std::vector<float> ramps_;
    std::vector<float> release_ramp_;
    bool rung_out_ = false;
    bool handed_over_ = false;
    bool tails_out_ = false;  // tails asked for and not seen gone yet
    std::unique_ptr<Handed, HandedDeleter> handed_;
    // Last, so that it goes first: the workers stop before anything they touch is freed.
    HandedAhead handed_ahead_;
};

}  // namespace piano_engine::stream::synth
