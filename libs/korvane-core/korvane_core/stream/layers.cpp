#include "korvane_core/stream/layers.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_core/stream/layers/housekeeper.hpp"
#include "korvane_core/stream/layers/layer_pool.hpp"
#include "korvane_core/stream/room.hpp"

namespace korvane_core::stream::layers {

using midi::EventKind;
using Tag = EventKind::Tag;

namespace {

// Seconds of a ringing engine at full gain, of its final fade, and the longest that held keys
// and pedals may hold it back.
constexpr double RING_FULL_S = 2.0;
constexpr double RING_FADE_S = 4.0;
constexpr double RING_HOLD_S = 60.0;
// Ringing engines that keep their full time; older ones are hurried out within HURRY_S.
constexpr std::size_t RINGING_KEPT = 3;
constexpr double HURRY_S = 0.25;

std::uint64_t frames(double rate, double seconds) noexcept {
    return korvane_base::saturating_cast<std::uint64_t>(rate * seconds);
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) noexcept {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

// The entry among `channels` with the greatest stamp, a later channel winning ties.
template <typename Entry, typename Stamp>
const Entry* latest(std::span<const Entry> entries, std::uint16_t channels, Stamp stamp_of) {
    const Entry* taken = nullptr;
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        if (((channels >> c) & 1u) == 0) continue;
        const auto s = stamp_of(entries[c]);
        if (!s) continue;
        if (taken == nullptr || *s >= *stamp_of(*taken)) taken = &entries[c];
    }
    return taken;
}

}  // namespace

namespace {

// Things the rendering thread may hand over before the housekeeper has emptied the queue: far
// more than sound changes produce between two of its rounds.
constexpr std::size_t RECLAIM_CAPACITY = 1024;
// What one `set` may hand over at once: the lists it replaces or was brought and does not need,
// lists outgrown by the retirement or the new hall, and a room it does not need.
constexpr std::size_t SET_HANDS_OVER = 4;
// Places kept free for things handed over outside any `set`: lists outgrown by a `retire`.
constexpr std::size_t SPARE_HANDOVERS = 16;
// How long `prepare` sleeps between looks while it waits for the housekeeper.
constexpr auto TURN_LOOK = std::chrono::milliseconds(1);
// Delayed events a layer holds before its queue grows.
constexpr std::size_t QUEUE_RESERVE = 512;
// `prepare` brings larger lists once fewer than this many halls or ringing places are free: a
// `set` takes at most one of each, and several may be prepared before they are set.
constexpr std::size_t SPARE_PLACES = 4;

}  // namespace

LayerMix::Incoming::Incoming() = default;
LayerMix::Incoming::Incoming(Incoming&&) noexcept = default;
LayerMix::Incoming& LayerMix::Incoming::operator=(Incoming&&) noexcept = default;
LayerMix::Incoming::~Incoming() = default;

LayerMix::LayerMix(double rate, Capacity capacity)
    : lists_(Lists::make(capacity)), reclaim_(std::make_shared<ReclaimQueue>(RECLAIM_CAPACITY)), rate_(rate) {
    for (auto& mode : keys_modes_) mode = Stamped{KEYS_UNSET, 0};
    publish_room();
    // Starting the pool's threads inside a block would make that block wait for them.
    (void)layer_pool();
    housekeeper().enter(*reclaim_);
}

LayerMix::~LayerMix() {
    Housekeeper& keeper = housekeeper();
    keeper.leave(*reclaim_);
    // Everything the mix holds goes here rather than after this body, so that the heap is trimmed
    // after it has been freed.
    for (auto& slot : slots_) slot.reset();
    lists_.reset();
    reclaim_->destroy_retired();
    keeper.trim_soon();
}

std::size_t LayerMix::reclaim() noexcept { return reclaim_->destroy_retired(); }

std::size_t LayerMix::retired_waiting() const noexcept { return reclaim_->waiting(); }

Capacity LayerMix::capacity() const noexcept { return lists_->capacity; }

const std::vector<Ringing>& LayerMix::ringing() const noexcept { return lists_->ringing; }

const std::vector<std::optional<Hall>>& LayerMix::halls() const noexcept { return lists_->halls; }

const std::optional<Layer>& LayerMix::slot(std::size_t index) const {
    if (index >= SLOTS) korvane_base::fatal("layer slot index out of range");
    return slots_[index];
}

void LayerMix::publish_room() noexcept {
    std::size_t halls_used = 0;
    for (const auto& h : lists_->halls) halls_used += h ? 1 : 0;
    halls_capacity_.store(lists_->capacity.halls, std::memory_order_relaxed);
    halls_used_.store(halls_used, std::memory_order_relaxed);
    ringing_capacity_.store(lists_->capacity.ringing, std::memory_order_relaxed);
    ringing_used_.store(lists_->ringing.size(), std::memory_order_release);
}

void LayerMix::retire_thing(Retired thing) noexcept {
    // Things that can wait stay in the mix until there is room (`room_to_let_go`), and a `set`
    // has its places set aside by `prepare`, so the queue is full here only for a mix handed
    // more prepared layers at once than the queue holds, or one set up by a renderer that never
    // waits for the housekeeper (offline renders, which may free between blocks anyway): the
    // thing is destroyed here rather than kept for ever.
    if (!reclaim_->push(thing)) thing = std::monostate{};
}

bool LayerMix::room_to_let_go() const noexcept { return reclaim_->has_room(1 + reclaim_->aside() + SPARE_HANDOVERS); }

void LayerMix::take_lists(std::unique_ptr<Lists> larger) noexcept {
    // Halls keep their indexes: the entries move over in place.
    for (auto& hall : lists_->halls) larger->halls.push_back(std::move(hall));
    for (auto& r : lists_->ringing) larger->ringing.push_back(std::move(r));
    lists_->halls.clear();
    lists_->ringing.clear();
    retire_thing(std::exchange(lists_, std::move(larger)));
    publish_room();
}

// ---- channel states and routing -------------------------------------------------------------

void LayerMix::record(std::uint8_t c, EventKind kind, bool& ends_here) noexcept {
    ends_here = false;
    switch (kind.tag()) {
        case Tag::Sustain:
        case Tag::Sostenuto:
        case Tag::Soft: {
            const auto pedal = static_cast<std::size_t>(kind.tag_byte() - static_cast<std::uint8_t>(Tag::Sustain));
            pedals_[c][pedal] = Stamped{kind.value(), ++stamp_};
            break;
        }
        case Tag::Keys:
            keys_modes_[c] = Stamped{kind.value(), ++stamp_};
            break;
        case Tag::LeadStyle:
            lead_styles_[c] = StyleState{kind.value(), ++stamp_};
            break;
        case Tag::Level:
            // Levels act through the layers' gains at the next block; no engine hears them.
            levels_[c] = ChannelLevel{std::pow(10.0f, kind.level_db() / 20.0f), ++level_stamp_};
            ends_here = true;
            break;
        default:
            break;
    }
}

void LayerMix::route(const LayerSettings& settings, Held& held, DelayQueue& queue, Engine& engine,
                     std::size_t time, EventKind event) noexcept {
    const auto shifted = LayerSettings::shifted(settings.octave, event);
    if (!shifted) return;
    held.note(*shifted);
    const std::uint64_t delay = settings.delay_frames(rate_);
    if (delay == 0 && queue.empty()) {
        engine.event(time, *shifted);
    } else {
        // Once anything waits, later events queue behind it so that none overtakes another.
        queue.push(add_saturating(add_saturating(clock_, time), delay), *shifted);
    }
}

void LayerMix::event(std::size_t offset, EventKind kind) noexcept { event_on(offset, 0, kind); }

void LayerMix::event_on(std::size_t offset, std::uint8_t channel, EventKind kind) noexcept {
    const auto c = static_cast<std::uint8_t>(channel & 15);
    bool ends_here = false;
    record(c, kind, ends_here);
    if (ends_here) return;
    for (auto& slot : slots_) {
        if (!slot || !slot->settings.listens_to(c)) continue;
        route(slot->settings, slot->held, slot->queue, *slot->engine, offset, kind);
    }
    // Ringing engines hear releases, pedals and the rest, so they let go of what they hold, but
    // they start nothing new.
    if (kind.tag() == Tag::NoteOn && kind.velocity() != 0) return;
    for (auto& r : lists_->ringing) {
        if (!r.settings.listens_to(c)) continue;
        route(r.settings, r.held, r.queue, *r.engine, offset, kind);
    }
}

void LayerMix::as_they_stand(Engine& engine, Held& held, std::uint16_t channels) const noexcept {
    static constexpr EventKind (*PEDALS[3])(std::uint8_t) = {&EventKind::Sustain, &EventKind::Sostenuto,
                                                              &EventKind::Soft};
    for (std::size_t p = 0; p < 3; ++p) {
        std::array<Stamped, CHANNELS> column;
        for (std::size_t c = 0; c < CHANNELS; ++c) column[c] = pedals_[c][p];
        const Stamped* last = latest<Stamped>(column, channels, [](const Stamped& s) {
            return std::optional<std::uint64_t>(s.stamp);
        });
        // A pedal last let go (or never touched) is not sent: the engine starts with it up.
        if (last == nullptr || last->stamp == 0 || last->value == 0) continue;
        const EventKind kind = PEDALS[p](last->value);
        engine.event(0, kind);
        held.note(kind);
    }
    const Stamped* keys = latest<Stamped>(keys_modes_, channels, [](const Stamped& s) {
        return s.value == KEYS_UNSET ? std::nullopt : std::optional<std::uint64_t>(s.stamp);
    });
    if (keys != nullptr) engine.event(0, EventKind::Keys(keys->value));
    const StyleState* style = latest<StyleState>(lead_styles_, channels, [](const StyleState& s) {
        return s.style ? std::optional<std::uint64_t>(s.stamp) : std::nullopt;
    });
    if (style != nullptr) engine.event(0, EventKind::LeadStyle(*style->style));
}

void LayerMix::release_all(Engine& engine) noexcept {
    for (int key = LOWEST_KEY; key <= HIGHEST_KEY; ++key) engine.event(0, EventKind::NoteOff(static_cast<std::uint8_t>(key)));
    engine.event(0, EventKind::Sustain(0));
    engine.event(0, EventKind::Sostenuto(0));
    engine.event(0, EventKind::Soft(0));
}

// ---- slots ----------------------------------------------------------------------------------

std::size_t LayerMix::place_hall(Hall&& hall) noexcept {
    auto& halls = lists_->halls;
    for (std::size_t i = 0; i < halls.size(); ++i) {
        if (!halls[i]) {
            halls[i] = std::move(hall);
            return i;
        }
    }
    // Sound is never dropped: past the capacity (which `prepare` normally keeps ahead of) the
    // lists grow here.
    if (halls.size() == lists_->capacity.halls) {
        take_lists(Lists::make(Capacity{2 * lists_->capacity.halls, lists_->capacity.ringing}));
    }
    lists_->halls.push_back(std::move(hall));
    return lists_->halls.size() - 1;
}

LayerMix::Incoming LayerMix::prepare(std::unique_ptr<Engine> engine) const { return make_ready(std::move(engine), true); }

LayerMix::Incoming LayerMix::make_ready(std::unique_ptr<Engine> engine, bool wait_turn) const {
    if (!engine) korvane_base::fatal("a layer needs an engine");
    // A sound change waits its turn: when what waits to be destroyed, with the places already
    // set aside, leaves no room for what this `set` may hand over, the housekeeper empties the
    // queue first. Only things that wait hold it up, and those the housekeeper always reaches,
    // so the wait ends whether or not the mix renders meanwhile.
    const auto short_of_room = [&] {
        const std::size_t waiting = reclaim_->waiting();
        return waiting != 0 && waiting + reclaim_->aside() + SET_HANDS_OVER + SPARE_HANDOVERS > reclaim_->capacity();
    };
    while (wait_turn && short_of_room()) {
        housekeeper().hurry();
        std::this_thread::sleep_for(TURN_LOOK);
    }
    if (pieces_.load(std::memory_order_relaxed) && !engine->pieces()) {
        korvane_base::fatal("a mix that renders in pieces was given a layer engine that renders only whole blocks");
    }
    Incoming in;
    if (auto handed = engine->take_room()) {
        Hall h;
        h.description = std::move(handed->description);
        h.left_sum.assign(BLOCK_FRAMES, 0.0f);
        h.right_sum.assign(BLOCK_FRAMES, 0.0f);
        h.room = std::move(handed->room);
        h.level = handed->level;
        in.room_level_ = handed->level;
        in.hall_ = std::move(h);
    }
    in.queue_.reserve(QUEUE_RESERVE);
    in.engine_ = std::move(engine);
    in.aside_ = SetAside(reclaim_, SET_HANDS_OVER);

    const std::size_t ringing_used = ringing_used_.load(std::memory_order_acquire);
    const std::size_t ringing_capacity = ringing_capacity_.load(std::memory_order_relaxed);
    const std::size_t halls_used = halls_used_.load(std::memory_order_relaxed);
    const std::size_t halls_capacity = halls_capacity_.load(std::memory_order_relaxed);
    const bool short_of_ringing = ringing_used + SPARE_PLACES > ringing_capacity;
    const bool short_of_halls = halls_used + SPARE_PLACES > halls_capacity;
    if (short_of_ringing || short_of_halls) {
        in.lists_ = Lists::make(Capacity{short_of_halls ? 2 * halls_capacity : halls_capacity,
                                         short_of_ringing ? 2 * ringing_capacity : ringing_capacity});
    }
    return in;
}

void LayerMix::set(std::size_t slot, std::unique_ptr<Engine> engine, LayerSettings settings) {
    if (slot >= SLOTS) korvane_base::fatal("layer slot index out of range");
    set(slot, make_ready(std::move(engine), false), settings);
}

void LayerMix::set(std::size_t slot, Incoming in, LayerSettings settings) noexcept {
    if (slot >= SLOTS) korvane_base::fatal("layer slot index out of range");
    if (!in.engine_) korvane_base::fatal("a layer needs an engine");
    if (in.lists_) {
        const Capacity now = lists_->capacity;
        const Capacity brought = in.lists_->capacity;
        const bool larger = brought.halls >= now.halls && brought.ringing >= now.ringing &&
                            (brought.halls > now.halls || brought.ringing > now.ringing);
        if (larger) {
            take_lists(std::move(in.lists_));
        } else {
            retire_thing(std::move(in.lists_));
        }
    }
    const bool muted = slots_[slot] ? slots_[slot]->muted : false;
    const std::optional<std::size_t> old_hall = slots_[slot] ? slots_[slot]->hall : std::nullopt;
    retire(slot, false);

    std::optional<std::size_t> hall;
    if (in.hall_) {
        auto& halls = lists_->halls;
        const bool same_room = old_hall && halls[*old_hall] && halls[*old_hall]->description == in.hall_->description;
        if (same_room) {
            // The running hall carries the old engine's tail; the new room would be a second copy.
            hall = old_hall;
            retire_thing(std::move(*in.hall_));
        } else {
            hall = place_hall(std::move(*in.hall_));
        }
    }

    Held held;
    as_they_stand(*in.engine_, held, settings.channels);

    Layer layer;
    layer.hall = hall;
    layer.held = held;
    layer.queue = std::move(in.queue_);
    layer.engine = std::move(in.engine_);
    layer.engine->live(live_);
    layer.room_level = in.room_level_;
    layer.settings = settings;
    layer.muted = muted;
    // A new layer starts at its full gain rather than ramping up from silence.
    layer.gain = target_gain(levels_, settings, muted);
    slots_[slot] = std::move(layer);
    newcomers_ |= static_cast<std::uint8_t>(1u << slot);
    publish_room();
    // Everything this set hands over is in the queue now.
    in.aside_.give_back();
}

void LayerMix::mix(std::size_t slot, LayerSettings settings) noexcept {
    if (slot >= SLOTS) korvane_base::fatal("layer slot index out of range");
    if (!slots_[slot]) return;
    Layer& layer = *slots_[slot];
    if (settings.channels != layer.settings.channels || settings.octave != layer.settings.octave) {
        // Keys struck under the old routing would never see their releases under the new one.
        release_all(*layer.engine);
        layer.queue.clear();
        layer.held.clear();
        as_they_stand(*layer.engine, layer.held, settings.channels);
    }
    layer.settings = settings;
}

void LayerMix::set_muted(std::size_t slot, bool muted) noexcept {
    if (slot >= SLOTS) korvane_base::fatal("layer slot index out of range");
    if (slots_[slot]) slots_[slot]->muted = muted;
    for (Ringing& r : lists_->ringing) {
        if (r.slot == slot) r.muted = muted;
    }
}

void LayerMix::move_layer(std::size_t from, std::size_t to) noexcept {
    if (from >= SLOTS || to >= SLOTS) korvane_base::fatal("layer slot index out of range");
    if (from == to || !slots_[from]) return;
    retire(to, true);
    slots_[to] = std::move(slots_[from]);
    slots_[from].reset();
    // A newcomer stays one in its new place.
    const auto bit = [](std::size_t s) { return static_cast<std::uint8_t>(1u << s); };
    newcomers_ = static_cast<std::uint8_t>((newcomers_ & ~bit(to) & ~bit(from)) | ((newcomers_ & bit(from)) != 0 ? bit(to) : 0));
}

void LayerMix::share_room(std::uint8_t room_slots, std::size_t room_slot) noexcept {
    room_slots_ = room_slots;
    room_slot_ = room_slot;
}

void LayerMix::retire(std::size_t slot, bool cut) noexcept {
    if (slot >= SLOTS) korvane_base::fatal("layer slot index out of range");
    if (!slots_[slot]) return;
    Layer layer = std::move(*slots_[slot]);
    slots_[slot].reset();

    if (cut) {
        release_all(*layer.engine);
        layer.held.clear();
        layer.queue.clear();
    } else {
        // Notes that had not started yet never start; their releases and the pedals still come.
        layer.queue.drop_note_ons();
    }

    Ringing r;
    if (layer.muted) {
        const float full = target_gain(levels_, layer.settings, false);
        r.gain = full;
        r.mute_factor = layer.gain / std::max(full, 1e-9f);
    } else {
        r.gain = layer.gain;
        r.mute_factor = 1.0f;
    }
    r.hall = layer.send ? layer.send : layer.hall;
    r.queue = std::move(layer.queue);
    r.held = layer.held;
    r.engine = std::move(layer.engine);
    // Only releases and pedals reach it from now on: it may let go of what new notes would use.
    // That goes to the housekeeper where it leaves the places set aside for others; otherwise the
    // engine keeps it until it is destroyed.
    r.engine->ring_out();
    if (reclaim_->has_room(1 + reclaim_->aside()))
        if (auto unneeded = r.engine->unneeded()) retire_thing(std::move(unneeded));
    r.hold_left = frames(rate_, RING_HOLD_S);
    r.slot = slot;
    r.left = add_saturating(frames(rate_, RING_FULL_S), frames(rate_, RING_FADE_S));
    r.fade = frames(rate_, RING_FADE_S);
    r.room_level = layer.room_level;
    r.settings = layer.settings;
    r.muted = layer.muted;
    if (lists_->ringing.size() == lists_->capacity.ringing) {
        take_lists(Lists::make(Capacity{lists_->capacity.halls, 2 * lists_->capacity.ringing}));
    }
    lists_->ringing.push_back(std::move(r));
    hurry();
    publish_room();
}

void LayerMix::hurry() noexcept {
    auto& ringing = lists_->ringing;
    if (ringing.size() <= RINGING_KEPT) return;
    // Entries that hold nothing go first, oldest first, then those still held; all but the last
    // three of that order fade out from where they stand, so their level does not jump.
    const std::size_t hurried = ringing.size() - RINGING_KEPT;
    std::size_t position = 0;
    for (const bool holding : {false, true}) {
        for (Ringing& r : lists_->ringing) {
            if (r.held.holds() != holding) continue;
            if (position++ >= hurried) continue;
            r.held.clear();
            const double f = std::min(static_cast<double>(r.left) / static_cast<double>(std::max<std::uint64_t>(r.fade, 1)), 1.0);
            const std::uint64_t q = frames(rate_, HURRY_S);
            const auto n = korvane_base::saturating_cast<std::uint64_t>(f * static_cast<double>(q));
            if (n < r.left) {
                r.gain = static_cast<float>(static_cast<double>(r.gain) * f);
                r.left = n;
                r.fade = std::max<std::uint64_t>(n, 1);
            }
        }
    }
}

// ---- engine operations ----------------------------------------------------------------------

bool LayerMix::pieces() {
    for (auto& slot : slots_) {
        if (slot && !slot->engine->pieces()) return false;
    }
    for (auto& r : lists_->ringing) {
        if (!r.engine->pieces()) return false;
    }
    pieces_.store(true, std::memory_order_relaxed);
    return true;
}

bool LayerMix::idle() noexcept {
    for (auto& slot : slots_) {
        if (slot && (!slot->engine->idle() || !slot->queue.empty())) return false;
    }
    for (auto& r : lists_->ringing) {
        if (!r.engine->idle()) return false;
    }
    for (auto& hall : lists_->halls) {
        if (hall && hall->room && hall->room->busy()) return false;
    }
    return true;
}

std::size_t LayerMix::active_voices() noexcept {
    std::size_t voices = 0;
    for (auto& slot : slots_) {
        if (slot) voices += slot->engine->active_voices();
    }
    for (auto& r : lists_->ringing) voices += r.engine->active_voices();
    return voices;
}

std::size_t LayerMix::notes_ahead() {
    std::size_t ahead = 0;
    for (auto& slot : slots_) {
        if (slot) ahead += slot->engine->notes_ahead();
    }
    return ahead;
}

void LayerMix::prefetch(std::uint8_t note, std::uint8_t velocity) {
    for (auto& slot : slots_) {
        if (!slot) continue;
        const auto e = LayerSettings::shifted(slot->settings.octave, EventKind::NoteOn(note, velocity));
        if (e && e->tag() == Tag::NoteOn) slot->engine->prefetch(e->key(), velocity);
    }
}

void LayerMix::prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    prefetch_on(channel, note, velocity, static_cast<std::uint8_t>((1u << SLOTS) - 1));
}

void LayerMix::prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, std::uint8_t slots) {
    for (std::size_t s = 0; s < SLOTS; ++s) {
        auto& slot = slots_[s];
        if (!slot || (slots >> s & 1u) == 0 || !slot->settings.listens_to(channel)) continue;
        const auto e = LayerSettings::shifted(slot->settings.octave, EventKind::NoteOn(note, velocity));
        if (e && e->tag() == Tag::NoteOn) slot->engine->prefetch(e->key(), velocity);
    }
}

void LayerMix::live(bool live) noexcept {
    live_ = live;
    for (auto& slot : slots_)
        if (slot) slot->engine->live(live);
}

void LayerMix::forget_announced() {
    for (auto& slot : slots_) {
        if (!slot) continue;
        slot->queue.drop_note_ons();
        slot->engine->forget_announced();
    }
}

StageCosts LayerMix::take_parts() noexcept {
    StageCosts costs;
    for (auto& slot : slots_) {
        if (slot) costs.combine(slot->engine->take_parts());
    }
    for (auto& r : lists_->ringing) costs.combine(r.engine->take_parts());
    costs.room_ns += std::exchange(room_time_, 0);
    for (auto& hall : lists_->halls) {
        if (hall && hall->room && hall->room->busy()) ++costs.rooms_busy;
    }
    return costs;
}

StageCosts LayerMix::last_piece() noexcept {
    StageCosts costs;
    for (auto& slot : slots_) {
        if (slot) costs.combine(slot->engine->last_piece());
    }
    for (auto& r : lists_->ringing) costs.combine(r.engine->last_piece());
    costs.room_ns += room_time_last_;
    return costs;
}

LayerMix* LayerMix::layers() { return this; }

}  // namespace korvane_core::stream::layers
