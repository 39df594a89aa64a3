#include "korvane_core/stream/strings/engine.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "korvane_base/numeric.hpp"
#include "korvane_base/reserve_touched.hpp"
#include "korvane_base/simd.hpp"
#include "korvane_core/body/response.hpp"
#include "korvane_core/params/table.hpp"
#include "korvane_core/stream/room.hpp"

namespace korvane_core::stream::strings {

struct StringEngine::SpareRooms final : Unneeded {
    std::vector<Oscillators> rooms;
    std::unique_ptr<PickupShaper::Dropped> shaper;
    std::unique_ptr<BurstRing::Quiet> string_bursts, body_bursts;
};


namespace {

// Each random stream of the engine starts from the seed mixed with its own constant, so the
// streams stay independent of one another and of how often each is drawn from.
constexpr std::uint64_t kPluckVariationSalt = 0x9e3779b97f4ae609ULL;
constexpr std::uint64_t kPluckPlaceSalt = 0x9e3779b97f4a0db9ULL;
constexpr std::uint64_t kNoiseSalt = 0x9e3779b97f4a8db3ULL;
constexpr std::uint64_t kVoiceSeedSalt = 0x9e3779b97f4adc65ULL;

// The warm-up gives the amplifier at most this many blocks of silence (about 12 s at 48 kHz) to
// come to rest.
constexpr int kWarmUpBlocks = 562;

}  // namespace

StringEngine::StringEngine(const params::Params& knobs, double rate, std::uint64_t seed)
    : setup_(knobs.values),
      knobs_(knobs),
      rate_(rate),
      pluck_variation_(seed ^ kPluckVariationSalt),
      pluck_place_(seed ^ kPluckPlaceSalt),
      noise_(seed ^ kNoiseSalt),
      voice_seeds_(seed ^ kVoiceSeedSalt),
      curved_setup_(setup_) {
    // The first question settles the processor probe; the audio thread then only reads it.
    (void)korvane_base::simd::has_avx2();

    hand_position_ = knobs_.get("hand_position");
    finger_noise_ = knobs_.get("finger_noise");
    pluck_vary_ = knobs_.get("pluck_vary");
    vibrato_grow_ = knobs_.get("vibrato_grow");
    held_cents_ = knobs_.get("held_cents");
    held_time_ = knobs_.get("held_time");
    held_level_db_ = knobs_.get("held_level_db");
    rattle_db_ = knobs_.get("rattle");
    rattle_time_ = knobs_.get("rattle_ms") / 1000.0;
    pluck_place_vary_ = knobs_.get("pluck_place_vary");
    strum_spread_ = knobs_.get("strum_spread") / 1000.0;
    strum_fall_ = knobs_.get("strum_fall");
    string_sympathy_ = knobs_.get("string_sympathy");
    keys_mode_ = knobs_.get("keyboard_mode") >= 0.5;
    let_ring_lift_ = knobs_.get("let_ring_lift") >= 0.5;

    // Velocity gains pin the loudness range to the `dynamics` knob; the measuring engines are
    // built with it at 0, so measurement never nests.
    const double dynamics = knobs_.get("dynamics");
    if (dynamics > 0.0)
        velocity_gains_ = dynamics::velocity_gains(*dynamics::levels_for(knobs_, rate, seed, factory()), dynamics);

    voice_sum_.assign(BLOCK_FRAMES, 0.0);
    amp_ = Amplifier::make(knobs_, rate);
    if (amp_) {
        for (int i = 0; i < kWarmUpBlocks && !amp_->at_rest(); ++i) {
            std::fill(voice_sum_.begin(), voice_sum_.end(), 0.0);
            amp_->process(voice_sum_);
        }
        std::fill(voice_sum_.begin(), voice_sum_.end(), 0.0);
    }

    const double body_mix = knobs_.get("body_mix");
    const double body_width = knobs_.get("body_width");
    const bool amp_on = knobs_.get("amp_on") >= 0.5;
    if (body_mix > 0.0) {
        body_first_.emplace(body::response_at(knobs_.values, rate, seed, false));
        body_mix_ = static_cast<float>(body_mix);
        // A second listening place makes the output stereo; an amplifier takes a mono input.
        if (body_width > 0.0 && !amp_on) {
            body_second_.emplace(body::response_at(knobs_.values, rate, seed, true));
            body_width_ = static_cast<float>(body_width);
        }
    }
    body_in_.assign(BLOCK_FRAMES, 0.0f);
    body_out_first_.assign(BLOCK_FRAMES, 0.0f);
    body_out_second_.assign(BLOCK_FRAMES, 0.0f);
    right_sum_.assign(BLOCK_FRAMES, 0.0);

    body_knock_ = knobs_.get("body_knock");
    body_step_ = knobs_.get("body_step");
    pluck_rise_ = knobs_.get("pluck_rise") / 1000.0;
    pluck_from_rest_ = knobs_.get("pluck_from_rest") >= 0.5;

    output_gain_ = static_cast<float>(0.2 * std::pow(10.0, knobs_.output_gain_db() / 20.0));
    eq_ = eq::Eq::make(knobs_.values, rate);
    auto room = room::build(knobs_.values, rate, seed);
    room_ = std::move(room.room);
    room_description_ = std::move(room.description);

    hand_ = hand_position_;

    // The reserves of the rendering path, every page of them mapped here: a sound switched in
    // while the host plays meets no page for the first time on the audio thread.
    korvane_base::reserve_touched(queue_, kQueuedEvents);
    korvane_base::reserve_touched(taken_, kQueuedEvents);
    korvane_base::reserve_touched(strikes_, kTimed);
    korvane_base::reserve_touched(trills_, kTimed);
    korvane_base::reserve_touched(voices_, kVoices);
    // Spare voices are taken from the back and given back there, so the last ones are those a
    // chord takes first and a sound plays over and over: their room is mapped for every key struck
    // at once with a few releases ringing. Mapping all of them would keep some 16 MB more resident
    // that the sound never plays; a voice past those meets its pages as it first sounds.
    const std::size_t touched = touched_voices();
    spare_voices_.reserve(kVoices);
    for (std::size_t i = 0; i < kVoices; ++i) {
        Voice& v = spare_voices_.emplace_back(0, 0, pluck::Pluck{});
        if (i + touched >= kVoices) {
            v.oscs.reserve_touched(voice_oscillators());
        } else {
            v.oscs.reserve(voice_oscillators());
        }
    }
    spare_rooms_ = std::make_unique<SpareRooms>();
    korvane_base::reserve_touched(spare_rooms_->rooms, kVoices);
    korvane_base::reserve_touched(pluck_.partials, pluck::Setup::kMaxEntries);
    korvane_base::reserve_touched(open_pluck_.partials, pluck::Setup::kMaxEntries);
    korvane_base::reserve_touched(kept_pluck_.partials, pluck::Setup::kMaxEntries);
    korvane_base::reserve_touched(candidates_, setup_.strings.count());
    korvane_base::reserve_touched(lifted_, kVoices);
    korvane_base::reserve_touched(slide_outs_, kVoices);
    korvane_base::reserve_touched(strum_notes_, kStrumNotes);
    strum_trial_.resize(kStrumNotes);
    strum_best_.resize(kStrumNotes);
    korvane_base::reserve_touched(strum_played_, kStrumNotes);
    string_busy_.assign(setup_.strings.count(), 0);
    string_struck_.assign(setup_.strings.count(), 0);
    fade_scratch_.assign(BLOCK_FRAMES, 0.0);

    // The noises' storage, sized for the longest the knobs allow: a squeak of the longest slide,
    // the palm thud, a fret rattle (only when there is one), and the body's step and knock.
    const auto samples = [&](double seconds) { return korvane_base::saturating_cast<std::size_t>(seconds * rate) + 1; };
    const std::size_t squeak = samples(kLongestSqueak);
    const std::size_t thud = samples(0.06);
    std::size_t string_side = std::max({squeak, thud, samples(0.03)});
    if (rattle_db_ > kNoRattle) string_side = std::max(string_side, samples(rattle_time_));
    string_bursts_ = BurstRing(string_side + 2 * BLOCK_FRAMES);
    body_bursts_ = BurstRing(samples(8 * 0.05) + 2 + 2 * BLOCK_FRAMES);
    shaper_.emplace(setup_, rate, std::max(squeak, thud));
}

StringEngine::~StringEngine() = default;

void StringEngine::ring_out() noexcept {
    if (rung_out_ || !spare_rooms_) return;
    rung_out_ = true;
    const bool starts = note_start_pending();
    // With no note start to come the only noise still shaped is a slide-out's squeak: the
    // transforms of a note start's longer squeaks (a slow slide) and the work room past the
    // slide-out's are never used again, and all of it when no slide-out can come. Only a note
    // start knocks on the body, and beside it only a slide-out or a trill's change adds a noise
    // beside the voices: with none to come, nothing is added to those rings any more.
    if (!starts) {
        const std::size_t slide_out = slide_out_to_come();
        spare_rooms_->shaper = shaper_->drop_above(slide_out);
        spare_rooms_->body_bursts = body_bursts_.quiet();
        if (slide_out == 0 && trills_.empty()) spare_rooms_->string_bursts = string_bursts_.quiet();
    }
    // The stack's top is taken first and holds the rooms mapped at construction or used since; the
    // ones kept there serve what may still take a voice, and voices that end come back to it.
    const std::size_t spare = spare_voices_.size();
    const std::size_t kept = std::min(spare, starts || !trills_.empty() ? kRingingVoices : ticks_to_come());
    const std::size_t gone = spare - kept;
    for (std::size_t i = 0; i < gone; ++i) spare_rooms_->rooms.push_back(std::move(spare_voices_[i].oscs));
    // Moves the kept voices down over voices with no room: nothing is freed.
    spare_voices_.erase(spare_voices_.begin(), spare_voices_.begin() + static_cast<std::ptrdiff_t>(gone));
}

std::size_t StringEngine::slide_out_to_come() const noexcept {
    // A slide-out squeaks (when fingers make noise at all) at the note-off of a voice set to slide
    // out that neither is released nor waits for the pedal; without a note start only a trill's
    // change takes a voice back from either state.
    if (finger_noise_ <= 0.0) return 0;
    const bool trills = !trills_.empty();
    const bool slides = std::ranges::any_of(
        voices_, [&](const Voice& v) { return v.slide_out > 0 && (trills || (!v.released && !v.held)); });
    return slides ? korvane_base::saturating_cast<std::size_t>(kSlideOutTime * rate_) : 0;
}

std::size_t StringEngine::ticks_to_come() const noexcept {
    // Without a note start only a finger lifted off a fret takes a new voice (its tick), and a
    // finger lifts only at the note-off of a fretted voice that neither is released nor waits for
    // the pedal: that releases it for good (a slide-out first glides on unreleased, and ticks at
    // its own note-off), the pedal lets its voices go without a tick, and only a note start or a
    // trill's change (which the caller rules out) takes a voice back from either state.
    if (finger_noise_ <= 0.0) return 0;
    return static_cast<std::size_t>(
        std::ranges::count_if(voices_, [](const Voice& v) { return v.fretted && !v.released && !v.held; }));
}

std::unique_ptr<Unneeded> StringEngine::unneeded() noexcept {
    if (!rung_out_) return nullptr;
    return std::move(spare_rooms_);
}

bool StringEngine::note_start_pending() const noexcept {
    if (!strikes_.empty() || (strum_open_ && !strum_notes_.empty())) return true;
    return std::ranges::any_of(queue_, [](const Queued& q) {
        return q.kind.tag() == midi::EventKind::Tag::NoteOn && q.kind.velocity() != 0;
    });
}

std::size_t StringEngine::touched_voices() const noexcept {
    constexpr std::size_t KEYS = 88;
    // A strike sets every other open string that is not held ringing along (sympathy), each in a
    // voice of its own; the one it set ringing before is released and still sounds in the call.
    const std::size_t per_key = string_sympathy_ > 0.0 ? std::max<std::size_t>(setup_.strings.count(), 1) : 1;
    return std::min(kVoices, KEYS * per_key + kRingingVoices);
}

dynamics::EngineFactory StringEngine::factory() {
    return [](const params::Params& knobs, double rate, std::uint64_t seed) -> std::unique_ptr<Engine> {
        return std::make_unique<StringEngine>(knobs, rate, seed);
    };
}

void StringEngine::event(std::size_t offset, midi::EventKind kind) noexcept {
    if (queue_.size() >= kQueuedEvents) return;  // a flood: what the reserve cannot hold is dropped
    queue_.push_back({std::min<std::size_t>(offset, BLOCK_FRAMES - 1), kind});
}

void StringEngine::event_on(std::size_t offset, std::uint8_t, midi::EventKind kind) noexcept { event(offset, kind); }

void StringEngine::process(std::span<float> left, std::span<float> right) noexcept {
    run(left, right, BLOCK_FRAMES, false);
}

bool StringEngine::pieces() { return true; }

void StringEngine::process_piece(std::span<float> left, std::span<float> right) noexcept {
    run(left, right, std::min(left.size(), BLOCK_FRAMES), true);
}

bool StringEngine::idle() noexcept {
    if (!voices_.empty() || !strikes_.empty()) return false;
    if (string_bursts_.pending() || body_bursts_.pending()) return false;
    if (amp_ && !amp_->at_rest()) return false;
    if (body_first_ && body_first_->busy()) return false;
    if (body_second_ && body_second_->busy()) return false;
    if (room_ && room_->busy()) return false;
    return true;
}

std::size_t StringEngine::active_voices() noexcept { return voices_.size(); }

StageCosts StringEngine::take_parts() noexcept {
    StageCosts out = report_;
    out.body_busy = body_first_ && body_first_->busy() ? 1 : 0;
    out.rooms_busy = room_ && room_->busy() ? 1 : 0;
    report_ = StageCosts{};
    return out;
}

StageCosts StringEngine::last_piece() noexcept { return last_; }

std::optional<RoomHandOver> StringEngine::take_room() {
    room_handed_over_ = true;
    return RoomHandOver(room_description_, std::move(room_), output_gain_);
}

std::size_t StringEngine::body_convolvers() const noexcept {
    return (body_first_ ? 1 : 0) + (body_second_ ? 1 : 0);
}

const pluck::Setup& StringEngine::setup_for(std::uint8_t key) noexcept {
    if (knobs_.curves.empty()) return setup_;
    // Only these four knobs take curves, and each lands in one field of the set-up that nothing
    // else derives from, so moving the fields gives the set-up the moved knobs would build.
    for (const auto& curve : knobs_.curves) {
        const params::ParamSpec& row = params::spec(curve.knob);
        const double value =
            std::clamp(knobs_.values[curve.knob] + params::curve_offset(curve.bars, key), row.min, row.max);
        if (row.name == "string_sustain")
            curved_setup_.string_sustain = value;
        else if (row.name == "string_hf")
            curved_setup_.string_hf = value;
        else if (row.name == "pluck_soft")
            curved_setup_.pluck_soft = value;
        else if (row.name == "pluck_point")
            curved_setup_.pluck_point = value;
    }
    return curved_setup_;
}

}  // namespace korvane_core::stream::strings
