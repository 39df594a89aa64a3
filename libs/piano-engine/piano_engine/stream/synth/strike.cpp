#include <algorithm>
#include <cstdint>
#include <functional>
#include <cmath>
#include <limits>

#include "korvane_base/heap_trim.hpp"
#include "korvane_base/reserve_touched.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/stream/synth/engine.hpp"
#include "piano_engine/stream/synth/mic_weights.hpp"
#include "piano_engine/stream/synth/sound/level.hpp"
#include "piano_engine/stream/synth/voices/voice.hpp"

namespace piano_engine::stream::synth {

// The free voices' lists and streams and the look-ahead an engine that rings out lets go of.
struct SynthEngine::Handed final : korvane_core::stream::Unneeded {
    struct Lists {
        Oscs partials;
        std::vector<float> left, right;
        std::unique_ptr<residual::Stream> stream;
    };
    std::vector<Lists> lists;
    std::shared_ptr<Ahead> ahead;

    ~Handed() override {
        // The workers may be giving back the rooms of these very lists: they stop first.
        if (ahead) ahead->stop();
        const bool any = ahead || !lists.empty();
        ahead.reset();
        lists.clear();
        if (any) korvane_base::trim_heap();
    }
};

namespace {

constexpr std::uint8_t LOWEST_KEY = 21, HIGHEST_KEY = 108;

bool on_keyboard(std::uint8_t note) noexcept { return note >= LOWEST_KEY && note <= HIGHEST_KEY; }

// Two free voices trade their partials' rooms, with what is known of them: how far each is
// mapped and whether its tail is still going back.
void swap_rooms(Voice& a, Voice& b) noexcept {
    a.partials.swap(b.partials);
    std::swap(a.mapped, b.mapped);
    std::swap(a.tail_out, b.tail_out);
}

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

bool SynthEngine::is_strike(midi::EventKind word) noexcept {
    return word.tag() == static_cast<std::uint8_t>(midi::EventKind::Tag::NoteOn) && on_keyboard(word.key());
}

std::size_t SynthEngine::queued_strikes(std::size_t first) const noexcept {
    const auto end = queue_.begin() + static_cast<std::ptrdiff_t>(std::min(first, queue_.size()));
    return static_cast<std::size_t>(std::count_if(queue_.begin(), end, [](const auto& q) { return is_strike(q.second); }));
}

void SynthEngine::strike(std::size_t offset, std::size_t k, std::uint8_t velocity) {
    const std::uint8_t K = static_cast<std::uint8_t>(k + LOWEST_KEY);
    const std::uint64_t ticket = strikes_;
    const std::uint64_t note_seed = synth::note_seed(seed_, ticket);
    const bool soft = soft_down_;
    const model::Model& m = *model_;

    // A harmonic announced for this key is used by this strike only.
    std::optional<Harmonic> harmonic;
    if (const auto h = std::find_if(harmonics_.begin(), harmonics_.end(), [K](const Harmonic& x) { return x.key == K; });
        h != harmonics_.end()) {
        harmonic = *h;
        harmonics_.erase(h);
    }
    std::optional<Choice> choice;
    std::uint8_t note = K;
    std::uint64_t node = 1;
    if (m.pluck) {
        if (harmonic) {
            choice = Choice{static_cast<std::size_t>(harmonic->string), 0};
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

    // What the look-ahead prepared for this strike is exactly what this would make. A harmonic
    // comes with its note, so nothing was prepared for it.
    PreparedVoice* handed = ahead_ ? ahead_->take(ticket, K, velocity, soft, choice, !harmonic) : nullptr;
    PreparedVoice* prepared = handed;
    if (!prepared) {
        prepare_voice(*inputs_, *strike_scratch_, prepared_, k, note, velocity, soft, note_seed, choice, node, harmonic);
        prepared = &prepared_;
    }
    const model::NoteSpec& spec = prepared->spec;
    std::optional<double> velocity_gain;
    if (settings_.dynamics_on == 1) velocity_gain = settings_.velocity_gains[std::min<std::uint8_t>(velocity, 127)];

    if (choice)
        for (Voice& v : voices_)
            if (v.string && *v.string == choice->first) v.release_target = 0.0f;
    if (settings_.restrike < 1.0f)
        for (Voice& v : voices_)
            if (v.key == k) v.release_target *= settings_.restrike;
    if (sympathetic_) ring_along(*prepared, velocity_gain, k, note_seed);

    Voice& v = voice_for_strike();
    VoiceInputs in;
    if (handed && trade_room(v, handed->mapped)) {
        // The look-ahead's lists have the room and mapped pages of the voice's own: the voice
        // takes them over and its own go back to the workers in their place.
        v.partials.swap(handed->partials);
        std::swap(v.mapped, handed->mapped);
        for (auto [voice, made] : {std::pair{&v.residual_left, &handed->spec.residual_left},
                                   std::pair{&v.residual_right, &handed->spec.residual_right}}) {
            if (*made) voice->swap(**made);
            else voice->clear();
        }
        in.residual_taken = true;
    } else {
        const std::size_t n = prepared->partials.size();
        take_mapped_room(v, n);
        v.partials.assign(prepared->partials.begin(), prepared->partials.end());
        v.mapped = std::max(v.mapped, n);
    }
    // The residual's stream, started with its first samples made, goes to the voice; the
    // voice's own goes back in its place.
    const bool streamed = spec.residual_plan && prepared->residual && v.residual_stream;
    if (streamed) v.residual_stream.swap(prepared->residual);
    in.residual_streamed = streamed;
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
    if (streamed) {
        v.residual_left.assign(prepared->first_left.begin(), prepared->first_left.end());
        v.residual_right.assign(prepared->first_right.begin(), prepared->first_right.end());
    }
    v.start = offset;
    if (ahead_) ahead_->release(ticket);
}

std::size_t SynthEngine::likely_strings(std::uint8_t note, std::array<Choice, Ahead::MOST_CHOICES>& out) const noexcept {
    const pluck::PluckSetup& pluck = *model_->pluck;
    // How each string will stand when the note comes: 0 free, 1 held by a key that may be let go
    // first, 2 busy. The strikes announced before this one take the strings expected of them.
    std::array<std::uint8_t, 64> stand{};
    const std::size_t strings = std::min<std::size_t>(pluck.open_notes().size(), stand.size());
    const bool pedal_full = damping_amount(sustain_) == 0.0;
    const auto before = [&](auto&& each) {
        for (std::size_t i = 0; i < ahead_->announced(); ++i)
            if (const Ahead::Announcement& a = ahead_->announced(i); a.ticket >= strikes_ && a.count != 0) each(a);
    };
    for (const Voice& v : voices_) {
        if (!v.string || *v.string >= strings || !(v.release_target > 0)) continue;
        bool cleared = false;
        before([&](const Ahead::Announcement& a) {
            cleared = cleared || a.choices[0].first == *v.string || (!(settings_.restrike > 0.0f) && a.note == v.key + LOWEST_KEY);
        });
        if (cleared) continue;
        if (pedal_full) stand[*v.string] = 2;
        else if (held_[v.key] != 0 || sostenuto_latched_[v.key] != 0) stand[*v.string] = std::max<std::uint8_t>(stand[*v.string], 1);
    }
    before([&](const Ahead::Announcement& a) {
        if (a.choices[0].first < strings) stand[a.choices[0].first] = 2;
    });
    std::array<bool, 64> busy{};
    for (std::size_t s = 0; s < strings; ++s) busy[s] = stand[s] != 0;
    const std::span<const bool> mask(busy.data(), strings);
    out[0] = pluck.choose(note, mask);
    std::size_t n = 1;
    for (std::size_t s = 0; s < strings && n < out.size(); ++s) {
        if (stand[s] != 1) continue;
        busy[s] = false;
        const Choice c = pluck.choose(note, mask);
        busy[s] = true;
        if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n), c) == out.begin() + static_cast<std::ptrdiff_t>(n))
            out[n++] = c;
    }
    return n;
}

void SynthEngine::prefetch(std::uint8_t note, std::uint8_t velocity) {
    // An engine that handed its look-ahead over strikes nothing new.
    if (handed_over_) return;
    if (!ahead_) ahead_ = Ahead::start(inputs_, rooms_);
    // The worker that wakes for this strike maps the rooms that it and the strikes announced
    // before it will reach before it prepares anything, so that a chord after a stretch that let
    // them go finds them mapped.
    if (rooms_) {
        const std::size_t free = free_voices_.size();
        (void)rooms_->expect(free - std::min(free, ahead_->announced() + 1));
    }
    if (!model_->pluck) {
        ahead_->announce(strikes_, note, velocity, soft_down_ != 0);
        return;
    }
    // A plucked strike chooses its string from what sounds at its frame: it is prepared on the
    // string expected then, and on those it would take were a held string let go first.
    if (note < LOWEST_KEY || note > HIGHEST_KEY) return;
    std::array<Choice, Ahead::MOST_CHOICES> choices;
    const std::size_t n = likely_strings(note, choices);
    ahead_->announce(strikes_, note, velocity, soft_down_ != 0, std::span<const Choice>(choices.data(), n));
}

bool SynthEngine::tails_pending() noexcept {
    if (tails_out_ && rooms_->tails_given()) tails_out_ = false;
    return tails_out_;
}

Voice& SynthEngine::voice_for_strike() noexcept {
    // While the tails of the voices that sounded at the hand-over are being given back, a strike
    // is made in none of their lists, which a worker may be unmapping under it: the highest free
    // voice with a list of another comes to the top (which free voice's room a strike is made in
    // changes nothing it sounds). There is always one while that lasts (see give_back_tails).
    const bool pending = tails_pending();
    if (pending && !free_voices_.empty() && free_voices_.back().tail_out)
        for (std::size_t p = free_voices_.size() - 1; p-- > 0;)
            if (!free_voices_[p].tail_out) {
                std::swap(free_voices_[p], free_voices_.back());
                break;
            }
    // A free voice below the rooms being given back this moment is out of reach: the strike then
    // takes over a sounding voice, as when all 256 sound.
    if (!free_voices_.empty() && !(pending && free_voices_.back().tail_out) &&
        (!rooms_ || rooms_->reachable(free_voices_.size() - 1))) {
        voices_.push_back(std::move(free_voices_.back()));
        free_voices_.pop_back();
        // As the stack runs down, a worker maps the rooms below it ahead of the strikes to come.
        if (ahead_ && rooms_ && rooms_->lowered(free_voices_.size())) ahead_->nudge();
        return voices_.back();
    }
    // Every voice sounds (256, far beyond what two hands and a pedal hold): the new one takes the
    // place of the quietest whose key is up (of the quietest of all when every key is down), so a
    // flood of strikes cannot grow the list without end.
    // Nor, while their tails are being given back, in the place of a voice with such a list:
    // the voices struck since hold the lists of the free voices kept at the hand-over.
    const auto open = [pending](const Voice& x) { return !(pending && x.tail_out); };
    const bool any_up =
        std::ranges::any_of(voices_, [&](const Voice& x) { return open(x) && x.key < held_.size() && held_[x.key] == 0; });
    auto quietest = voices_.begin();
    double lowest = std::numeric_limits<double>::infinity();
    for (auto it = voices_.begin(); it != voices_.end(); ++it) {
        if (!open(*it)) continue;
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

void SynthEngine::reserve_strikes() {
    strike_scratch_ = std::make_unique<PrepareScratch>(*inputs_, true);
    reserve(prepared_, *inputs_);
    const std::size_t most = inputs_->most_partials;
    const std::size_t residual = inputs_->most_residual;
    // The voices, each with room for the largest note and for the residual it holds at once, and
    // a residual stream. The rooms of the voices a strike reaches first (the top of the stack,
    // deep enough for every key at once) are mapped by start_ahead, on the thread that readies
    // the engine to be played live, so that no page of them is first met while rendering, even in
    // the first call of an engine that takes over; those deeper in the stack are mapped by a
    // look-ahead worker ahead of need (VoiceRooms), so that an instance holds in memory the voices
    // its music sounds at once rather than all it could. An engine that only renders offline
    // (a measurement of the sound's levels) holds only what its workers map. A voice's
    // room includes its place in the list of sounding voices (the voice at stack position i from
    // the bottom is moved into place VOICES - 1 - i when a strike takes it) and a block's worth of
    // the damper glides (at most as many land in a segment as sound).
    free_voices_.resize(VOICES);
    voices_.reserve(VOICES);
    handed_.reset(new Handed);
    // Written on the rendering thread at the hand-over: its pages are mapped here.
    korvane_base::reserve_touched(handed_->lists, VOICES);
    ramps_.reserve(VOICES * BLOCK);
    // Every position's room, so that those mapped ahead may go back too once nothing is struck.
    std::vector<VoiceRooms::Room> rooms(VOICES);
    for (std::size_t i = 0; i < VOICES; ++i) {
        Voice& v = free_voices_[i];
        v.partials.reserve(most);
        v.residual_left.reserve(residual);
        v.residual_right.reserve(residual);
        v.residual_stream = std::make_unique<residual::Stream>();
        const VoiceRooms::Room room{VoiceRooms::Block{v.partials.data(), v.partials.capacity() * sizeof(Osc)},
                                    VoiceRooms::Block{v.residual_left.data(), v.residual_left.capacity() * sizeof(float)},
                                    VoiceRooms::Block{v.residual_right.data(), v.residual_right.capacity() * sizeof(float)},
                                    VoiceRooms::Block{v.residual_stream.get(), sizeof(residual::Stream)},
                                    VoiceRooms::Block{voices_.data() + (VOICES - 1 - i), sizeof(Voice)},
                                    VoiceRooms::Block{ramps_.data() + (VOICES - 1 - i) * BLOCK, BLOCK * sizeof(float)}};
        rooms[i] = room;
    }
    // Where the system cannot map pages for another thread (populate), every room is mapped
    // here, and none goes back.
    if (!korvane_base::populate(rooms[VOICES - 1][0].at, rooms[VOICES - 1][0].bytes)) {
        for (const VoiceRooms::Room& room : rooms)
            for (const VoiceRooms::Block& b : room) korvane_base::touch_unused(const_cast<void*>(b.at), b.bytes);
        for (Voice& v : free_voices_) v.mapped = v.partials.capacity();
        return;
    }
    rooms_ = std::make_shared<VoiceRooms>(rooms, VOICES, static_cast<std::uint64_t>(QUIET_SECONDS * rate_));
}

void SynthEngine::map_top_rooms() noexcept {
    if (!rooms_) return;
    // Where an engine already played, which list lies under which position is the rendering
    // thread's to know: the rooms are mapped whole and counted as nothing.
    const bool fresh = voices_.empty() && free_voices_.size() == VOICES;
    // A chord made in place fills one room per key with that key's oscillators, far fewer in the
    // treble than in the bass, and a few more strikes of any key as many as the largest note: the
    // rooms at the top of the stack are mapped that far each, the largest on top, not every one
    // for the largest note. take_mapped_room matches each strike to a room mapped far enough.
    constexpr std::size_t SPARE = VoiceRooms::BUILT - model::KEYS;
    std::array<std::size_t, VoiceRooms::BUILT> most{};
    const std::size_t largest = inputs_->most_partials;
    for (std::size_t i = 0; i < most.size(); ++i)
        most[i] = !fresh || i < SPARE ? largest : partials_room(*inputs_, i - SPARE);
    std::sort(most.begin(), most.end(), std::greater<>());
    std::array<std::size_t, VoiceRooms::BUILT> bytes{};
    for (std::size_t i = 0; i < most.size(); ++i) bytes[i] = fresh ? most[i] * sizeof(Osc) : SIZE_MAX;
    rooms_->map_top(bytes);
    if (fresh)
        for (std::size_t i = 0; i < most.size(); ++i) free_voices_[VOICES - 1 - i].mapped = most[i];
}

bool SynthEngine::trade_room(Voice& v, std::size_t mapped) noexcept {
    // A prepared list is mapped as far as its key's notes fill it (map_for_hand_over), as a
    // strike of that key made in place finds its room: giving the workers a room that reaches no
    // farther keeps the free rooms' reach as it was, where giving the least mapped (a treble
    // key's) for a bass key's list would leave every room mapped for the bass in the end. A room
    // known mapped for nothing is never given: one deep in the stack may not be mapped at all,
    // and the list taken for it would stay mapped beside v's.
    Voice* below = v.mapped != 0 && v.mapped <= mapped ? &v : nullptr;
    bool farther = v.mapped > mapped;
    const bool pending = tails_pending();
    for (std::size_t p = rooms_ ? rooms_->fenced() : 0; p < free_voices_.size(); ++p) {
        Voice& u = free_voices_[p];
        if ((pending && u.tail_out) || u.mapped == 0) continue;
        if (u.mapped > mapped) farther = true;
        else if (below == nullptr || u.mapped > below->mapped) below = &u;
    }
    if (below == nullptr) return !farther;
    if (below != &v) swap_rooms(v, *below);
    return true;
}

void SynthEngine::take_mapped_room(Voice& v, std::size_t n) noexcept {
    Voice* best = v.mapped >= n ? &v : nullptr;
    // The free voice nearest the top whose room is not known mapped at all.
    Voice* unknown = nullptr;
    const std::size_t least = std::max<std::size_t>(n, 1);
    const bool pending = tails_pending();
    for (std::size_t p = rooms_ ? rooms_->fenced() : 0; p < free_voices_.size(); ++p) {
        Voice& u = free_voices_[p];
        if (pending && u.tail_out) continue;
        if (u.mapped >= least && (best == nullptr || u.mapped < best->mapped)) best = &u;
        else if (u.mapped == 0) unknown = &u;
    }
    // With none known mapped far enough (more voices sound than were readied for, and their
    // rooms are with them), a room known mapped short of n meets fresh pages past that for
    // certain; the room not known mapped nearest the top is the one the workers most likely
    // mapped ahead of the stack (VoiceRooms), as they map those just below the deepest reached.
    if (best == nullptr && v.mapped != 0) best = unknown;
    if (best == nullptr || best == &v) return;
    swap_rooms(v, *best);
}

void SynthEngine::let_quiet_rooms_go(std::size_t reached, std::size_t frames, bool struck) noexcept {
    const std::size_t depth = rooms_->settle(reached, frames, struck);
    if (depth == 0) return;
    // The lists known mapped the farthest go to the voices above the depth, whose rooms stay, so
    // that a whole-keyboard chord made in place still finds each key's room mapped far enough
    // (see map_top_rooms) after the rest have gone back.
    if (depth < free_voices_.size())
        for (std::size_t p = 0; p < depth; ++p) {
            Voice& low = free_voices_[p];
            if (low.mapped == 0) continue;
            const auto least = std::min_element(free_voices_.begin() + static_cast<std::ptrdiff_t>(depth), free_voices_.end(),
                                                [](const Voice& a, const Voice& b) { return a.mapped < b.mapped; });
            if (least->mapped >= low.mapped) continue;
            swap_rooms(low, *least);
        }
    for (std::size_t p = 0; p < depth; ++p) {
        Voice& v = free_voices_[p];
        // Going back, or kept should the release be called off: known mapped no more either way.
        v.mapped = 0;
        rooms_->place(p, {VoiceRooms::Block{v.partials.data(), v.partials.capacity() * sizeof(Osc)},
                          VoiceRooms::Block{v.residual_left.data(), v.residual_left.capacity() * sizeof(float)},
                          VoiceRooms::Block{v.residual_right.data(), v.residual_right.capacity() * sizeof(float)},
                          VoiceRooms::Block{v.residual_stream.get(), v.residual_stream ? sizeof(residual::Stream) : 0}});
    }
    rooms_->ask_release(depth, free_voices_.size());
    ahead_->nudge();
}

void SynthEngine::ring_out() noexcept {
    // Without workers the rooms stay: no other thread would give them back.
    if (!ahead_) return;
    rung_out_ = true;
    if (rooms_) rooms_->ring_out(static_cast<std::uint64_t>(RING_LOOK * rate_));
    // The sympathetic bank's reserve was for new strikes: what lies past the few oscillators a
    // pedal may still add goes back with the voices' rooms.
    if (rooms_ && sympathetic_) {
        const auto past = sympathetic_->close_room(RING_BANK_ROOM);
        std::array<VoiceRooms::Block, VoiceRooms::OTHERS> blocks{};
        static_assert(std::tuple_size_v<decltype(past)> == VoiceRooms::OTHERS);
        for (std::size_t b = 0; b < blocks.size(); ++b) blocks[b] = {past[b].at, past[b].bytes};
        rooms_->give_back_too(blocks);
    }
    ahead_->ring_out();
}

void SynthEngine::give_back_tails() noexcept {
    // A sounding voice's note only shrinks (partials that fall silent are dropped), so what lies
    // past its oscillators now is written again only by a strike made in its list. Strikes are
    // made in free voices, or with none free in a sounding voice's place: while the tails are
    // being given back, voice_for_strike and take_mapped_room pass over the lists marked here, so
    // a strike needs another list. The free voices kept at the hand-over hold such lists, and no
    // list moves between voices but at strikes (their lists, and the marks, go together), so
    // every one of them is either free or sounding in a voice struck since: there is always one.
    // Without a free voice, or with free voices fenced off (a release of rooms asked and not
    // yet done, which may keep them out of reach), the tails stay.
    if (free_voices_.empty() || rooms_->fenced() != 0) return;
    std::array<VoiceRooms::Block, VOICES> tails{};
    std::size_t n = 0;
    for (Voice& v : voices_) {
        if (n == tails.size()) break;
        const std::size_t used = v.partials.size();
        if (v.partials.capacity() == used) continue;
        tails[n++] = {v.partials.data() + used, (v.partials.capacity() - used) * sizeof(Osc)};
        // The page the last oscillators lie on stays; nothing past them is known mapped any more.
        v.mapped = std::min(v.mapped, used);
        v.tail_out = true;
    }
    // Of the free voices kept, those on top serve the strikes still queued and one more that
    // comes all the same while the tails go; the partials' room of the rest goes with the tails
    // (the whole of it: they hold no oscillator). A strike that comes once it is gone finds its
    // pages fresh.
    const std::size_t open = queued_strikes() + 1;
    for (std::size_t p = 0; p + open < free_voices_.size() && n < tails.size(); ++p) {
        Voice& v = free_voices_[p];
        tails[n++] = {v.partials.data(), v.partials.capacity() * sizeof(Osc)};
        v.mapped = 0;
        v.tail_out = true;
    }
    if (n == 0) return;
    rooms_->give_back_tails(std::span<const VoiceRooms::Block>(tails.data(), n));
    tails_out_ = true;
}

void SynthEngine::HandedDeleter::operator()(Handed* h) const noexcept { delete h; }

SynthEngine::HandedAhead& SynthEngine::HandedAhead::operator=(HandedAhead&& other) noexcept {
    if (ahead) ahead->stop();
    ahead = std::move(other.ahead);
    return *this;
}

SynthEngine::HandedAhead::~HandedAhead() {
    if (ahead) ahead->stop();
}

std::unique_ptr<korvane_core::stream::Unneeded> SynthEngine::unneeded() noexcept {
    if (!rung_out_ || handed_over_ || !ahead_ || !handed_) return nullptr;
    handed_over_ = true;
    // The top of the stack is taken first, and voices that end come back onto it: the voices
    // kept there, with their room, serve the strikes still queued and a few more.
    const std::size_t free = free_voices_.size();
    const std::size_t kept = std::min(free, queued_strikes() + RINGING_VOICES);
    const std::size_t gone = free - kept;
    for (std::size_t i = 0; i < gone; ++i) {
        Voice& v = free_voices_[i];
        handed_->lists.push_back({std::move(v.partials), std::move(v.residual_left), std::move(v.residual_right),
                                  std::move(v.residual_stream)});
    }
    // Moves the kept voices down over voices with nothing left to free.
    free_voices_.erase(free_voices_.begin(), free_voices_.begin() + static_cast<std::ptrdiff_t>(gone));
    // The voices left, sounding or free, are all the engine has from now on: neither list holds
    // more of them, nor do the damper glides, a block's room for each voice sounding, need more,
    // so the rest of their room goes back with the rooms, by the workers or by whoever stops them.
    if (rooms_) {
        const std::size_t all = voices_.size() + free_voices_.size();
        const auto end_of = [all](std::vector<Voice>& list) {
            return VoiceRooms::Block{list.data() + all, (list.capacity() - std::min(all, list.capacity())) * sizeof(Voice)};
        };
        const std::size_t ramps = std::min(all * BLOCK, ramps_.capacity());
        rooms_->give_back_ends({end_of(voices_), end_of(free_voices_),
                                VoiceRooms::Block{ramps_.data() + ramps, (ramps_.capacity() - ramps) * sizeof(float)}});
        give_back_tails();
        ahead_->nudge();
    }
    handed_->ahead = ahead_;
    handed_ahead_.ahead = std::move(ahead_);
    return std::unique_ptr<korvane_core::stream::Unneeded>(handed_.release());
}

}  // namespace piano_engine::stream::synth
