#include "korvane_core/stream/layers.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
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

LayerMix::LayerMix(double rate) : rate_(rate) {
    for (auto& mode : keys_modes_) mode = Stamped{KEYS_UNSET, 0};
    // Room for the usual number of sources and halls, so that early blocks allocate nothing.
    constexpr std::size_t usual = SLOTS + 4;
    items_.reserve(usual);
    jobs_.reserve(usual);
    hall_uses_.reserve(usual);
    hall_shared_.reserve(usual);
    halls_.reserve(usual);
    ringing.reserve(usual);
}

LayerMix::~LayerMix() = default;

// ---- channel states and routing -------------------------------------------------------------

void LayerMix::record(std::uint8_t c, EventKind kind, bool& ends_here) {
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
                     std::size_t time, EventKind event) {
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

void LayerMix::event(std::size_t offset, EventKind kind) { event_on(offset, 0, kind); }

void LayerMix::event_on(std::size_t offset, std::uint8_t channel, EventKind kind) {
    const auto c = static_cast<std::uint8_t>(channel & 15);
    bool ends_here = false;
    record(c, kind, ends_here);
    if (ends_here) return;
    for (auto& slot : slots) {
        if (!slot || !slot->settings.listens_to(c)) continue;
        route(slot->settings, slot->held, slot->queue, *slot->engine, offset, kind);
    }
    // Ringing engines hear releases, pedals and the rest, so they let go of what they hold, but
    // they start nothing new.
    if (kind.tag() == Tag::NoteOn && kind.velocity() != 0) return;
    for (auto& r : ringing) {
        if (!r.settings.listens_to(c)) continue;
        route(r.settings, r.held, r.queue, *r.engine, offset, kind);
    }
}

void LayerMix::as_they_stand(Engine& engine, Held& held, std::uint16_t channels) const {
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

void LayerMix::release_all(Engine& engine) {
    for (int key = LOWEST_KEY; key <= HIGHEST_KEY; ++key) engine.event(0, EventKind::NoteOff(static_cast<std::uint8_t>(key)));
    engine.event(0, EventKind::Sustain(0));
    engine.event(0, EventKind::Sostenuto(0));
    engine.event(0, EventKind::Soft(0));
}

// ---- slots ----------------------------------------------------------------------------------

std::size_t LayerMix::place_hall(Hall hall) {
    for (std::size_t i = 0; i < halls_.size(); ++i) {
        if (!halls_[i]) {
            halls_[i] = std::move(hall);
            return i;
        }
    }
    halls_.push_back(std::move(hall));
    return halls_.size() - 1;
}

void LayerMix::set(std::size_t slot, std::unique_ptr<Engine> engine, LayerSettings settings) {
    if (slot >= SLOTS) korvane_base::fatal("layer slot index out of range");
    if (!engine) korvane_base::fatal("a layer needs an engine");
    if (pieces_ && !engine->pieces()) {
        korvane_base::fatal("a mix that renders in pieces was given a layer engine that renders only whole blocks");
    }
    const bool muted = slots[slot] ? slots[slot]->muted : false;
    const std::optional<std::size_t> old_hall = slots[slot] ? slots[slot]->hall : std::nullopt;
    retire(slot, false);

    std::optional<std::size_t> hall;
    float room_level = 1.0f;
    if (auto handed = engine->take_room()) {
        const bool same_room = old_hall && halls_[*old_hall] && halls_[*old_hall]->description == handed->description;
        if (same_room) {
            // The running hall carries the old engine's tail; the new room would be a second copy.
            hall = old_hall;
        } else {
            Hall h;
            h.description = std::move(handed->description);
            h.left_sum.assign(BLOCK_FRAMES, 0.0f);
            h.right_sum.assign(BLOCK_FRAMES, 0.0f);
            h.room = std::move(handed->room);
            h.level = handed->level;
            hall = place_hall(std::move(h));
        }
        room_level = handed->level;
    }

    Held held;
    as_they_stand(*engine, held, settings.channels);

    Layer layer;
    layer.hall = hall;
    layer.held = held;
    layer.engine = std::move(engine);
    layer.room_level = room_level;
    layer.settings = settings;
    layer.muted = muted;
    // A new layer starts at its full gain rather than ramping up from silence.
    layer.gain = target_gain(levels_, settings, muted);
    slots[slot] = std::move(layer);
}

void LayerMix::mix(std::size_t slot, LayerSettings settings) {
    if (slot >= SLOTS) korvane_base::fatal("layer slot index out of range");
    if (!slots[slot]) return;
    Layer& layer = *slots[slot];
    if (settings.channels != layer.settings.channels || settings.octave != layer.settings.octave) {
        // Keys struck under the old routing would never see their releases under the new one.
        release_all(*layer.engine);
        layer.queue.clear();
        layer.held.clear();
        as_they_stand(*layer.engine, layer.held, settings.channels);
    }
    layer.settings = settings;
}

void LayerMix::retire(std::size_t slot, bool cut) {
    if (slot >= SLOTS) korvane_base::fatal("layer slot index out of range");
    if (!slots[slot]) return;
    Layer layer = std::move(*slots[slot]);
    slots[slot].reset();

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
    r.hold_left = frames(rate_, RING_HOLD_S);
    r.slot = slot;
    r.left = add_saturating(frames(rate_, RING_FULL_S), frames(rate_, RING_FADE_S));
    r.fade = frames(rate_, RING_FADE_S);
    r.room_level = layer.room_level;
    r.settings = layer.settings;
    r.muted = layer.muted;
    ringing.push_back(std::move(r));
    hurry();
}

void LayerMix::hurry() {
    if (ringing.size() <= RINGING_KEPT) return;
    // Entries that hold nothing go first, oldest first, then those still held; all but the last
    // three of that order fade out from where they stand, so their level does not jump.
    const std::size_t hurried = ringing.size() - RINGING_KEPT;
    std::size_t position = 0;
    for (const bool holding : {false, true}) {
        for (Ringing& r : ringing) {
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
    pieces_ = true;
    for (auto& slot : slots) {
        if (slot && !slot->engine->pieces()) return false;
    }
    for (auto& r : ringing) {
        if (!r.engine->pieces()) return false;
    }
    return true;
}

bool LayerMix::idle() {
    for (auto& slot : slots) {
        if (slot && (!slot->engine->idle() || !slot->queue.empty())) return false;
    }
    for (auto& r : ringing) {
        if (!r.engine->idle()) return false;
    }
    for (auto& hall : halls_) {
        if (hall && hall->room && hall->room->busy()) return false;
    }
    return true;
}

std::size_t LayerMix::active_voices() {
    std::size_t voices = 0;
    for (auto& slot : slots) {
        if (slot) voices += slot->engine->active_voices();
    }
    for (auto& r : ringing) voices += r.engine->active_voices();
    return voices;
}

std::size_t LayerMix::notes_ahead() {
    std::size_t ahead = 0;
    for (auto& slot : slots) {
        if (slot) ahead += slot->engine->notes_ahead();
    }
    return ahead;
}

void LayerMix::prefetch(std::uint8_t note, std::uint8_t velocity) {
    for (auto& slot : slots) {
        if (!slot) continue;
        const auto e = LayerSettings::shifted(slot->settings.octave, EventKind::NoteOn(note, velocity));
        if (e && e->tag() == Tag::NoteOn) slot->engine->prefetch(e->key(), velocity);
    }
}

void LayerMix::prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    for (auto& slot : slots) {
        if (!slot || !slot->settings.listens_to(channel)) continue;
        const auto e = LayerSettings::shifted(slot->settings.octave, EventKind::NoteOn(note, velocity));
        if (e && e->tag() == Tag::NoteOn) slot->engine->prefetch(e->key(), velocity);
    }
}

void LayerMix::forget_announced() {
    for (auto& slot : slots) {
        if (!slot) continue;
        slot->queue.drop_note_ons();
        slot->engine->forget_announced();
    }
}

StageCosts LayerMix::take_parts() {
    StageCosts costs;
    for (auto& slot : slots) {
        if (slot) costs.combine(slot->engine->take_parts());
    }
    for (auto& r : ringing) costs.combine(r.engine->take_parts());
    costs.room_ns += std::exchange(room_time_, 0);
    for (auto& hall : halls_) {
        if (hall && hall->room && hall->room->busy()) ++costs.rooms_busy;
    }
    return costs;
}

StageCosts LayerMix::last_piece() {
    StageCosts costs;
    for (auto& slot : slots) {
        if (slot) costs.combine(slot->engine->last_piece());
    }
    for (auto& r : ringing) costs.combine(r.engine->last_piece());
    costs.room_ns += room_time_last_;
    return costs;
}

LayerMix* LayerMix::layers() { return this; }

}  // namespace korvane_core::stream::layers
