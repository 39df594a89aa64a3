#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvane_base/splitmix.hpp"
#include "korvane_core/eq/eq.hpp"
#include "korvane_core/params/params.hpp"
#include "korvane_core/pluck/pluck.hpp"
#include "korvane_core/pluck/setup.hpp"
#include "korvane_core/stream/conv.hpp"
#include "korvane_core/stream/dynamics.hpp"
#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/strings/amplifier.hpp"
#include "korvane_core/stream/strings/burst_ring.hpp"
#include "korvane_core/stream/strings/pickup_shaper.hpp"
#include "korvane_core/stream/strings/timed.hpp"
#include "korvane_core/stream/strings/voice.hpp"

namespace korvane_core::stream::strings {

// The plucked-string instrument behind the engine interface: modelled strings with their
// pickups, the guitar body, the valve amplifier (see Amplifier), the output equaliser and the
// reverb room.
//
// Threads. Built on an engine-building thread: construction reads the knobs, may measure the
// sound's dynamics on three threads of its own (or take them from the caches), warms the amplifier
// up, synthesises the body and room responses and allocates every buffer and the reserves below,
// with every page of the rendering lists and of the room of the 96 voices a sound takes first (a
// whole keyboard struck at once) mapped then, so that a sound switched in meets none for the first
// time on the audio thread. Rendering (`event`, `process`, `process_piece`, `idle`, `take_parts`,
// ...) then runs on one thread at a time, takes no lock, reads no clock unless MEASURING is on, and
// allocates and frees nothing while the reserves hold: 4096 queued events per call, 256 voices with
// room for two of the sound's largest plucks (a whole pluck and one hammer-on or pull-off on it:
// voice_oscillators, 1152 at most), 16 strikes and
// trills, 256 strum notes. Past the event reserve further events of the call are dropped, and a
// note past the voice reserve takes the place of the quietest released voice (the quietest of all
// when none is released): no player comes near either, but a flood of events from a local client
// must not make the audio thread allocate. Elsewhere storage grows rather than drop sound: a long
// legato run keeps adding to one voice.
// The finger noises are mixed into rings sized for the longest noise the knobs allow, and their
// transforms are planned here, so a note start plans and allocates nothing either.
// `take_room` and destruction belong to a control thread.
class StringEngine final : public Engine {
public:
    // Reserves of the rendering path (see above).
    static constexpr std::size_t kQueuedEvents = 4096;
    static constexpr std::size_t kVoices = 256;
    // The oscillators a voice has room for: two of the sound's largest plucks, two oscillators
    // an entry. A sound without the pick attack or the fast low share makes a third fewer
    // entries than the most any sound makes, and its voices' room is that much smaller.
    std::size_t voice_oscillators() const noexcept { return 2 * 2 * setup_.most_entries(); }
    // Voices whose room is mapped at construction, on the building thread: those every key struck
    // at once takes (touched_voices) and kRingingVoices still ringing. A sound switched in takes
    // over in the middle of the music and has no worker to map room ahead of its notes, so it must
    // be ready for the deepest chord before its first call. Each costs the engine some 70 to 100 kB
    // resident.
    static constexpr std::size_t kRingingVoices = 8;
    // The voices of this sound whose room was mapped at construction: each key's strike, and with
    // sympathetic strings one voice on every other open string as well, for the keyboard's 88 keys
    // at once, and kRingingVoices; at most kVoices.
    std::size_t touched_voices() const noexcept;
    static constexpr std::size_t kTimed = 16;

    // The engine of a knob set at a sample rate; the seed is its only source of randomness.
    // Stops the program only on a programming error (a knob name outside the table).
    StringEngine(const params::Params& knobs, double rate, std::uint64_t seed);
    ~StringEngine() override;

    // What the dynamics measurement builds its private engines with.
    static dynamics::EngineFactory factory();

    void event(std::size_t offset, midi::EventKind kind) noexcept override;
    void process(std::span<float> left, std::span<float> right) noexcept override;
    bool pieces() override;
    void process_piece(std::span<float> left, std::span<float> right) noexcept override;
    bool idle() noexcept override;
    std::size_t active_voices() noexcept override;
    StageCosts take_parts() noexcept override;
    StageCosts last_piece() noexcept override;
    void event_on(std::size_t offset, std::uint8_t channel, midi::EventKind kind) noexcept override;
    std::optional<RoomHandOver> take_room() override;
    // No new note comes any more (but one queued before): what only new notes would use gives up
    // its room. With no note start queued that is the spare voices past one for each finger still
    // on a fret, whose lifting ticks (past kRingingVoices while a trill runs), what the pickup
    // shaper holds for squeaks longer than a slide-out's (all of it when no slide-out can come),
    // and the silent pages of the noise rings nothing is added to any more; with one queued, the
    // spare voices past the last kRingingVoices, which a strike takes first. unneeded hands it on
    // for another thread to free or give back. What sounds keeps its bits. Neither makes a system
    // call, allocates nor frees.
    void ring_out() noexcept override;
    std::unique_ptr<Unneeded> unneeded() noexcept override;

    // The pluck set-up a key plays with: the base set-up, or with per-key curves the base set-up
    // with the curved knobs moved to their values at the key. The reference stays valid until
    // the next call. Rendering thread; allocates nothing.
    const pluck::Setup& setup_for(std::uint8_t key) noexcept;

    // The hands' noises, made at the current sample (see noises.cpp). Rendering thread; they
    // allocate nothing while the reserves hold.
    // A decaying noise click of `length` seconds, differentiated when `difference` is set.
    void click(double level, double length, bool difference) noexcept;
    // A finger moving from one fret to another along a wound string, over `duration` seconds;
    // only the second half of the motion sounds unless `whole` is set.
    void squeak(std::size_t string, double from, double to, double duration, bool whole) noexcept;
    // The open string touched by a finger lifted off it, at `ratio` of the released note's level.
    void tick(std::size_t string, std::uint8_t velocity, double ratio) noexcept;
    // Lets go of the fretted notes the pedal keeps, ticking each.
    void lift_fingers() noexcept;

    // The playing's character from the recent notes, 0 (slow, soft, long) to 1 (fast, loud,
    // short): what the automatic articulations follow. Rendering thread.
    double character() const noexcept;

    // Read-only views for tests and front ends.
    const std::vector<Voice>& voices() const noexcept { return voices_; }
    const std::vector<Strike>& strikes() const noexcept { return strikes_; }
    const std::vector<Trill>& trills() const noexcept { return trills_; }
    double hand() const noexcept { return hand_; }
    const std::optional<std::array<float, 128>>& velocity_gains() const noexcept { return velocity_gains_; }
    const std::string& room_description() const noexcept { return room_description_; }
    bool has_amp() const noexcept { return amp_.has_value(); }
    // How many body convolvers run: 0, 1 (mono) or 2 (the second side makes the output stereo).
    std::size_t body_convolvers() const noexcept;
    bool has_room() const noexcept { return room_ != nullptr; }
    bool has_eq() const noexcept { return eq_.has_value(); }
    float output_gain() const noexcept { return output_gain_; }
    bool keys_mode() const noexcept { return keys_mode_; }
    std::uint8_t lead_style() const noexcept { return lead_style_; }
    bool sustain() const noexcept { return sustain_; }
    const PickupShaper& shaper() const noexcept { return *shaper_; }
    std::uint64_t block_start() const noexcept { return block_start_; }
    // Noises waiting to be heard: beside the voices, and in the body's input.
    const BurstRing& string_bursts() const noexcept { return string_bursts_; }
    const BurstRing& body_bursts() const noexcept { return body_bursts_; }

private:
    struct Queued {
        std::size_t offset;
        midi::EventKind kind;
    };
    // An articulation waiting for its key's next note-on.
    struct PendingArt {
        std::uint8_t art = 0;
        std::uint8_t extra = 0;
        std::uint16_t amount = 0;
        bool present = false;
    };
    // The string a strike names, with its level offset.
    struct ChosenString {
        std::size_t string = 0;
        double level_db = 0.0;
    };
    // A finger lifted from a fretted note, to be ticked.
    struct Lifted {
        std::size_t string = 0;
        std::uint8_t velocity = 0;
        double ratio = 0.0;  // the note's level against its start
    };
    struct RecentNote {
        std::uint64_t time = 0;
        std::uint8_t velocity = 0;
    };
    // A fixed-size list that drops its oldest entry when full.
    template <typename T, std::size_t N>
    struct Recent {
        std::array<T, N> items{};
        std::size_t next = 0, count = 0;
        void push(const T& item) noexcept {
            items[next] = item;
            next = (next + 1) % N;
            if (count < N) ++count;
        }
    };

    // A collected strum note, and one the stroke plays.
    struct StrumNote {
        std::uint8_t key = 0;
        std::uint8_t velocity = 0;
    };
    struct StrumPlay {
        std::uint8_t key = 0;
        std::uint8_t velocity = 0;
        std::size_t string = 0;
    };
    // A squeak a note start makes once its voice sounds.
    struct Squeak {
        std::size_t string = 0;
        double from = 0.0, to = 0.0, seconds = 0.0;
        bool whole = true;
    };
    // A released slide-out: the string, the note it glides to and how far.
    struct SlideOut {
        std::size_t string = 0;
        std::uint8_t key = 0;
        double semitones = 0.0;
    };

    // Block rendering (run.cpp).
    void run(std::span<float> left, std::span<float> right, std::size_t frames, bool pieces) noexcept;
    void render_voices(std::size_t from, std::size_t to) noexcept;
    void body_stage(std::size_t frames, bool pieces) noexcept;
    void remove_quiet_voices() noexcept;
    void play_due_strikes() noexcept;
    void step_trills() noexcept;
    std::uint64_t trill_step() const noexcept;
    // Removes the voices the predicate picks, keeping the order of the rest and their storage.
    template <typename Pred>
    void remove_voices_if(Pred pred) noexcept;

    // Strums (perform.cpp).
    void perform() noexcept;

    // Gestures (gestures.cpp).
    bool legato(std::uint8_t key, std::uint8_t velocity, std::uint8_t art, std::uint8_t extra) noexcept;
    void gesture(Voice& v, std::uint8_t art, std::uint8_t extra, std::uint16_t amount, int fret) noexcept;
    void auto_bend(Voice& v, double m, double a, double beta) noexcept;
    int style_index() const noexcept;

    // Events (events.cpp).
    void apply(const midi::EventKind& kind) noexcept;
    void note_on(std::uint8_t key, std::uint8_t velocity) noexcept;
    void note_off(std::uint8_t key) noexcept;
    void detect_chord() noexcept;
    // Whether a note may still start: one queued, collected for a strum, or a strum's strike.
    bool note_start_pending() const noexcept;
    // With no note to start and no trill running, the most new voices the engine may still take.
    std::size_t ticks_to_come() const noexcept;
    // With no note to start, the longest finger noise still to be made (0 for none): a slide-out's
    // squeak, if one may come.
    std::size_t slide_out_to_come() const noexcept;
    std::uint64_t now() const noexcept { return block_start_ + current_offset_; }

    // Note start (note_start.cpp).
    void play_on(std::uint8_t key, std::uint8_t velocity, std::uint8_t art, std::uint8_t extra,
                 std::optional<ChosenString> chosen, std::uint16_t amount) noexcept;
    std::size_t choose_string(const pluck::Setup& setup, std::uint8_t key) noexcept;
    void stop_for(std::uint8_t key, std::size_t string, bool strike) noexcept;
    Voice& new_voice(std::uint8_t key, std::size_t string, const pluck::Pluck& pluck);
    void body_knock_and_step(const pluck::Pluck& pluck, double largest) noexcept;
    void sympathy(const pluck::Pluck& note, std::size_t played, std::uint8_t velocity) noexcept;
    void vary_voice(Voice& v) noexcept;
    double clamped_normal(korvane_base::SplitMix64& state) noexcept;

    // Noises (noises.cpp).
    void tick_lifted() noexcept;
    void palm_thud(double m, double a) noexcept;
    void fret_rattle(double a) noexcept;
    static double voice_level(const Voice& v) noexcept;

    // Sound chain.
    std::optional<Amplifier> amp_;
    pluck::Setup setup_;
    params::Params knobs_;
    std::optional<conv::Convolver> body_first_;
    std::optional<conv::Convolver> body_second_;
    float body_mix_ = 0.0f;
    float body_width_ = 0.0f;
    std::optional<eq::Eq> eq_;
    std::unique_ptr<room::Room> room_;
    std::string room_description_;
    bool room_handed_over_ = false;
    float output_gain_ = 1.0f;
    static constexpr double kAmpInputGain = 0.42;
    // A fret rattle sounds only above this level (dB against the strongest partial).
    static constexpr double kNoRattle = -79.0;
    // The longest finger squeak a note can ask for, s: the slowest slide.
    static constexpr double kLongestSqueak = 1.3;
    // A released slide-out glides down over this long, s (its squeak as long).
    static constexpr double kSlideOutTime = 0.28;

    // Knob values kept for the note logic.
    double rate_;
    double hand_position_ = 0.0;
    double finger_noise_ = 0.0;
    double pluck_vary_ = 0.0;
    double vibrato_grow_ = 0.0;
    double held_cents_ = 0.0;
    double held_time_ = 0.0;
    double held_level_db_ = 0.0;
    double rattle_db_ = 0.0;
    double rattle_time_ = 0.0;
    double pluck_place_vary_ = 0.0;
    double strum_spread_ = 0.0;
    double strum_fall_ = 0.0;
    double string_sympathy_ = 0.0;
    double body_knock_ = 0.0;
    double body_step_ = 0.0;
    double pluck_rise_ = 0.0;
    bool let_ring_lift_ = false;
    bool pluck_from_rest_ = false;

    // Storage reserved for strums: collected notes and pending articulations.
    static constexpr std::size_t kStrumNotes = 256;
    static constexpr std::size_t kNoString = ~std::size_t{0};
    static constexpr std::uint64_t kNever = ~std::uint64_t{0};

    // Random streams, each seeded from the engine's seed with its own constant.
    korvane_base::SplitMix64 pluck_variation_;
    korvane_base::SplitMix64 pluck_place_;
    korvane_base::SplitMix64 noise_;
    korvane_base::SplitMix64 voice_seeds_;

    std::optional<std::array<float, 128>> velocity_gains_;

    // Run-time state.
    std::vector<Queued> queue_;
    std::vector<Queued> taken_;  // the queue of the call being rendered; swapped with queue_
    std::uint64_t block_start_ = 0;
    std::uint64_t current_offset_ = 0;
    bool sustain_ = false;
    bool keys_mode_ = false;
    std::uint8_t lead_style_ = 0;
    bool chord_lifted_ = true;
    std::uint64_t last_note_on_ = 0;
    std::array<std::uint64_t, 128> note_on_times_{};  // absolute sample + 1; 0 = none
    Recent<RecentNote, 16> recent_notes_;
    Recent<double, 8> recent_durations_;
    std::array<PendingArt, 128> pending_arts_{};
    std::vector<Strike> strikes_;
    std::vector<Trill> trills_;
    std::vector<Voice> voices_;
    std::vector<Voice> spare_voices_;  // finished voices, kept for their storage
    // Where ring_out puts the room of the spare voices it lets go of, made with the engine.
    struct SpareRooms;
    std::unique_ptr<SpareRooms> spare_rooms_;
    bool rung_out_ = false;
    double hand_ = 0.0;

    // Scratch of the note start.
    pluck::Setup curved_setup_;
    pluck::Pluck pluck_;
    pluck::Pluck open_pluck_;  // ticks and sympathetic strings
    pluck::Pluck kept_pluck_;  // the partials a sympathetic string takes up
    std::vector<std::size_t> candidates_;
    std::vector<Lifted> lifted_;
    std::optional<Squeak> pending_squeak_;
    std::vector<SlideOut> slide_outs_;

    // The strum being collected, and the scratch of its performance.
    bool strum_open_ = false;
    std::uint8_t strum_style_ = 0;
    std::uint8_t strum_count_ = 0;
    std::uint8_t strum_flags_ = 0;
    std::vector<StrumNote> strum_notes_;
    std::vector<std::size_t> strum_trial_, strum_best_;
    std::vector<StrumPlay> strum_played_;
    std::vector<char> string_busy_, string_struck_;

    // The automatic bends' memory against repetition.
    double last_rise_ = std::numeric_limits<double>::quiet_NaN();
    bool last_vibrato_after_ = false;

    // Noises.
    BurstRing string_bursts_{0};
    BurstRing body_bursts_{0};
    std::optional<PickupShaper> shaper_;  // and the room the noises it shapes are made in

    // Work buffers.
    std::vector<double> voice_sum_;
    std::vector<double> right_sum_;
    std::vector<double> fade_scratch_;
    std::vector<float> body_in_, body_out_first_, body_out_second_;

    // Stage report.
    StageCosts report_;
    StageCosts last_;
    std::uint64_t segments_ = 0;     // of the call being rendered
    std::uint64_t note_starts_ = 0;  // of the call being rendered
};

template <typename Pred>
void StringEngine::remove_voices_if(Pred pred) noexcept {
    // Swaps rather than moves, keeping the order of the rest: a moved-over voice would free its
    // storage, and finished voices keep it for the next note.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < voices_.size(); ++i) {
        if (pred(voices_[i])) continue;
        if (i != kept) std::swap(voices_[i], voices_[kept]);
        ++kept;
    }
    while (voices_.size() > kept) {
        spare_voices_.push_back(std::move(voices_.back()));
        voices_.pop_back();
    }
}

}  // namespace korvane_core::stream::strings
