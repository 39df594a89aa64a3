#include <algorithm>
#include <cmath>
#include <limits>

#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/mic_weights.hpp"
#include "piano_engine/stream/synth/level.hpp"
#include "piano_engine/stream/synth/voice.hpp"

namespace piano_engine::stream::synth {
namespace {

constexpr std::uint8_t LOWEST_KEY = 21, HIGHEST_KEY = 108;

bool on_keyboard(std::uint8_t note) noexcept { return note >= LOWEST_KEY && note <= HIGHEST_KEY; }

}  // namespace

double damping_amount(std::uint8_t sustain) noexcept {
    const double p = std::min<double>(sustain, 127.0);
    return (std::pow(1000.0, 1.0 - p / 127.0) - 1.0) / 999.0;
}

void SynthEngine::set_harmonic(std::uint64_t string, std::uint8_t key, std::uint8_t open_note, std::uint64_t node) {
    const Harmonic h{string, key, open_note, node};
    const auto same_key = std::find_if(harmonics_.begin(), harmonics_.end(), [key](const Harmonic& x) { return x.key == key; });
    if (same_key != harmonics_.end()) *same_key = h;
    else harmonics_.push_back(h);
}

double SynthEngine::key_damping(std::size_t key) const noexcept {
    if (held_[key] != 0 || sostenuto_latched_[key] != 0) return 0.0;
    return damping_amount(sustain_);
}

void SynthEngine::apply(std::size_t at, midi::EventKind word) noexcept {
    using Tag = midi::EventKind::Tag;
    switch (static_cast<Tag>(word.tag())) {
        case Tag::NoteOn: {
            // The key state has a place for the 88 keys only.
            if (!on_keyboard(word.key())) return;
            const std::size_t k = word.key() - LOWEST_KEY;
            if (held_[k] != UINT32_MAX) ++held_[k];
            strike(at, k, word.velocity());
            return;
        }
        case Tag::NoteOff: {
            if (!on_keyboard(word.key())) return;
            const std::size_t k = word.key() - LOWEST_KEY;
            if (held_[k] > 0) --held_[k];
            return;
        }
        case Tag::Sustain: sustain_ = std::min<std::uint8_t>(word.value(), 127); return;
        case Tag::Sostenuto: {
            const bool down = word.value() >= 64;
            if (!down) sostenuto_latched_.fill(0);
            else if (!sostenuto_down_)
                for (std::size_t k = 0; k < model::KEYS; ++k) sostenuto_latched_[k] = held_[k] != 0 ? 1 : 0;
            sostenuto_down_ = down;
            return;
        }
        case Tag::Soft: soft_down_ = word.value() >= 64; return;
        default: return;
    }
}

void SynthEngine::strike(std::size_t offset, std::size_t k, std::uint8_t velocity) {
    const std::uint8_t K = static_cast<std::uint8_t>(k + LOWEST_KEY);
    const std::uint64_t note_seed = synth::note_seed(seed_, strikes_);
    const bool soft = soft_down_;
    const model::Model& m = *model_;
    const bool taken = ahead_ && ahead_->take(strikes_, K, velocity, soft, *note_scratch_, note_);

    // A harmonic announced for this key is used by this strike only.
    std::optional<Harmonic> harmonic;
    if (const auto h = std::find_if(harmonics_.begin(), harmonics_.end(), [K](const Harmonic& x) { return x.key == K; });
        h != harmonics_.end()) {
        harmonic = *h;
        harmonics_.erase(h);
    }
    std::optional<std::pair<std::size_t, std::uint8_t>> choice;
    std::uint8_t note = K;
    std::uint64_t node = 1;
    if (m.pluck) {
        if (harmonic) {
            choice = {static_cast<std::size_t>(harmonic->string), 0};
            note = harmonic->open_note;
            node = harmonic->node;
        } else {
            std::array<bool, 64> busy{};
            const std::size_t strings = std::min<std::size_t>(m.pluck->open_notes().size(), busy.size());
            const bool pedal_full = damping_amount(sustain_) == 0.0;
            for (const Voice& v : voices_)
                if (v.string && *v.string < strings && v.release_target > 0 &&
                    (held_[v.key] != 0 || sostenuto_latched_[v.key] != 0 || pedal_full))
                    busy[*v.string] = true;
            choice = m.pluck->choose(K, std::span<const bool>(busy.data(), strings));
        }
    } else {
        harmonic.reset();
    }
    ++strikes_;

    // A description taken over from the look-ahead is the one this would compute.
    if (!taken || m.pluck) m.note_into(note_, *note_scratch_, note, velocity, soft, limits_, note_seed, choice, node);
    const model::NoteSpec& spec = note_;
    std::optional<double> velocity_gain;
    if (settings_.dynamics_on == 1) velocity_gain = settings_.velocity_gains[std::min<std::uint8_t>(velocity, 127)];

    if (choice)
        for (Voice& v : voices_)
            if (v.string && *v.string == choice->first) v.release_target = 0.0f;
    if (settings_.restrike < 1.0f)
        for (Voice& v : voices_)
            if (v.key == k) v.release_target *= settings_.restrike;
    if (sympathetic_) ring_along(spec.partials, velocity_gain, k, note_seed);

    // The voice: placed on the microphones, its body share, its level corrected, then built.
    mic_weights(weights_scratch_, weights_, k, spec.partials, settings_.key_phases, order_, merge_);
    feed_shares(shares_scratch_, body_response_ ? &*body_response_ : nullptr, spec.partials, weights_scratch_, even_mode_, settings_.share_boost);
    const double G = body_response_ ? correction(spec, k, velocity, soft, note_seed, m.pluck && harmonic ? harmonic : std::nullopt) : 1.0;
    Voice& v = voice_for_strike();
    make_partials_into(v.partials, spec, weights_scratch_, shares_scratch_, rate_);
    if (body_response_)
        for (Osc& o : v.partials) o.state = o.state * Cx{G, 0.0};
    VoiceInputs in;
    in.key = k;
    in.velocity = velocity;
    in.note_seed = note_seed;
    in.rate = rate_;
    in.fundamental = m.fundamental(k);
    in.velocity_gain = velocity_gain;
    in.pedal_down = 1.0 - damping_amount(sustain_);
    in.stereo_spread = weights_.stereo_spread;
    in.rattle = settings_.rattle;
    if (m.pluck && choice) in.string = choice->first;
    make_voice_in(v, spec, m.strands, in);
    v.start = offset;
}

Voice& SynthEngine::voice_for_strike() noexcept {
    if (!free_voices_.empty()) {
        voices_.push_back(std::move(free_voices_.back()));
        free_voices_.pop_back();
        return voices_.back();
    }
    // Every voice sounds (256, far beyond what two hands and a pedal hold): the new one takes the
    // place of the quietest whose key is up (of the quietest of all when every key is down), so a
    // flood of strikes cannot grow the list without end.
    const bool any_up = std::ranges::any_of(voices_, [&](const Voice& x) { return x.key < held_.size() && held_[x.key] == 0; });
    auto quietest = voices_.begin();
    double lowest = std::numeric_limits<double>::infinity();
    for (auto it = voices_.begin(); it != voices_.end(); ++it) {
        if (any_up && !(it->key < held_.size() && held_[it->key] == 0)) continue;
        double level = 0.0;
        for (const Osc& o : it->partials) level += std::sqrt(o.state.norm());
        if (level < lowest) {
            quietest = it;
            lowest = level;
        }
    }
    recycle(*quietest);
    return *quietest;
}

double SynthEngine::correction(const model::NoteSpec& spec, std::size_t k, std::uint8_t velocity, bool soft,
                               std::uint64_t note_seed, const std::optional<Harmonic>& harmonic) {
    const regulate::BodyResponse& body = *body_response_;
    const model::Model& m = *model_;
    // A harmonic is levelled as its open string's plain strike; on the law path a soft strike as
    // the same strike without the pedal, so that it keeps what the pedal takes away.
    bool referenced = false;
    std::size_t row = k;
    if (harmonic) {
        m.note_into(reference_, *reference_scratch_, harmonic->open_note, velocity, soft, limits_, note_seed,
                    std::pair<std::size_t, std::uint8_t>{static_cast<std::size_t>(harmonic->string), 0}, 1);
        referenced = true;
        row = std::min<std::size_t>(harmonic->open_note >= LOWEST_KEY ? harmonic->open_note - LOWEST_KEY : 0, model::KEYS - 1);
    } else if (level_law_ && soft) {
        m.note_into(reference_, *reference_scratch_, static_cast<std::uint8_t>(k + LOWEST_KEY), velocity, false, limits_,
                    note_seed, std::nullopt, 1);
        referenced = true;
    }
    const model::NoteSpec& measured = referenced ? reference_ : spec;
    if (referenced) {
        mic_weights(reference_weights_, weights_, row, reference_.partials, settings_.key_phases, order_, merge_);
        feed_shares(reference_shares_, &body, reference_.partials, reference_weights_, even_mode_, settings_.share_boost);
    }
    const std::span<const Weights> w = referenced ? std::span<const Weights>(reference_weights_) : weights_scratch_;
    if (level_law_) {
        const std::span<const float> s = referenced ? std::span<const float>(reference_shares_) : shares_scratch_;
        const double E = early_level(body, measured.partials, w, s, level_scratch_);
        return law_gain((*level_law_)[row], velocity, E, settings_.regulation);
    }
    return ratio_gain(body, measured.partials, w, settings_.regulation);
}

void SynthEngine::reserve_strikes() {
    const model::Model& m = *model_;
    // The measured tables are loaded once per process: here, not at a strike.
    m.load_tables();
    m.strikes.reserve(limits_.partials, STRIKE_TABLES);
    note_scratch_ = std::make_unique<model::NoteScratch>(limits_, rate_, true);
    reference_scratch_ = std::make_unique<model::NoteScratch>(limits_, rate_, true);
    const std::size_t most = model::NoteScratch::most_partials(limits_);
    const auto residual = static_cast<std::size_t>(0.4 * rate_) + 1;
    for (model::NoteSpec* n : {&note_, &reference_}) {
        n->partials.reserve(most);
        n->strands.reserve(most);
    }
    for (auto* w : {&weights_scratch_, &reference_weights_}) w->reserve(most);
    for (auto* s : {&shares_scratch_, &reference_shares_}) s->reserve(most);
    order_.reserve(most);
    merge_.reserve(most);
    level_scratch_.records.reserve(most);
    level_scratch_.terms.reserve(most);
    // The voices, each with room for the largest note. The room is reserved, not touched: the
    // system maps a page when a voice first writes it, so an engine that plays a few notes does
    // not hold (or spend the time to clear) the flood's worth of memory.
    free_voices_.resize(VOICES);
    for (Voice& v : free_voices_) {
        v.partials.reserve(most);
        v.residual_left.reserve(residual);
        v.residual_right.reserve(residual);
    }
    voices_.reserve(VOICES);
}

}  // namespace piano_engine::stream::synth
