/*
 * Switches, layers, solos, mutes and copies the four sounds. The edited slot's state lives in
 * `sound`, `preset`, `preset_name` and `undo`, while its record in `slots` is stale. User actions
 * change the App's own arrays first, then send the outcome through `change_layers`: `push_mix` for
 * one slot's settings, `push_audible` for the mutes, `push_room` for the shared room. `push_room`
 * compares `slot_on` with the set it last sent, so it has to run after a slot goes on or off;
 * `push_audible` and `sync_layers` both end in it.
 */
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane_base/fatal.hpp"

// The four slots on the window's thread, and the changes that keep the player's layer mixer in
// step with them. The mixer is never read back: every change carries copies of what it sets.
namespace korvane::live {
namespace {

using korvane_core::params::Params;
using korvane_core::stream::layers::LayerMix;
using korvane_core::stream::layers::LayerSettings;

constexpr std::uint16_t ALL_CHANNELS = 0xFFFF;

// The index is unsigned, so one bound is enough. `COMPARE_PLACE` (4) is refused too: it is a place
// in the mixer with no slot behind it.
void check_slot(std::size_t slot, const char* operation) {
    if (slot >= SLOTS) korvane_base::fatal(fmt::format("{}: slot index out of range", operation));
}

// Slots 0 and 2 give "A + C". An empty list gives an empty string, which `solo_or_mute` replaces
// with "nothing".
std::string joined(const std::vector<std::size_t>& slots) {
    std::string out;
    for (auto s : slots) {
        if (!out.empty()) out += " + ";
        out += slot_name(s);
    }
    return out;
}

}  // namespace

std::string_view slot_name(std::size_t slot) {
    static constexpr std::string_view NAMES[] = {"A", "B", "C", "D"};
    return slot < SLOTS ? NAMES[slot] : std::string_view("?");
}

// Walks the mask in runs of set bits and counts channels from 1: 0x0073 has bits 0, 1, 4, 5 and 6
// set and gives "1,2,5-7". An empty mask gives an empty string.
std::string channels_label(std::uint16_t mask) {
    std::string out;
    int channel = 0;
    while (channel < 16) {
        if (((mask >> channel) & 1u) == 0) {
            ++channel;
            continue;
        }
        int end = channel;
        while (end + 1 < 16 && ((mask >> (end + 1)) & 1u) != 0) ++end;
        if (!out.empty()) out += ',';
        // Two neighbours read better as a list than as a range.
        if (end - channel >= 2) {
            out += fmt::format("{}-{}", channel + 1, end + 1);
        } else {
            for (int c = channel; c <= end; ++c) out += fmt::format("{}{}", c == channel ? "" : ",", c + 1);
        }
        // Resumes after the whole run, so its channels are not listed twice.
        channel = end + 1;
    }
    return out;
}

// A solo counts only while its slot is on; otherwise a solo left on a slot that is off would
// silence the rest. While the compared preset is being heard, no slot is.
bool App::heard(std::size_t slot) const {
    if (!slot_on[slot] || slot_mute[slot]) return false;
    bool any_solo = false;
    for (std::size_t i = 0; i < SLOTS; ++i) any_solo = any_solo || (slot_on[i] && slot_solo[i]);
    if (compare && compare->hearing_theirs) return false;
    return !any_solo || slot_solo[slot];
}

// One bit per slot that is on, muted or not: A and C give 0b0101. With fewer than two on there is
// nothing to share, and the mask is 0.
std::uint8_t App::share_mask() const {
    std::uint8_t mask = 0;
    int on = 0;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        if (slot_on[i]) {
            mask = static_cast<std::uint8_t>(mask | (1u << i));
            ++on;
        }
    }
    return on >= 2 ? mask : 0;
}

// The edited slot must be read from `sound`, because its record in `slots` dates from the last
// switch.
const Params& App::slot_sound(std::size_t slot) const {
    check_slot(slot, "slot_sound");
    return slot == edited_slot ? sound : slots[slot].sound;
}

// Parks the live state in the old slot's record and loads the new slot's record in its place.
// `slot` must differ from `edited_slot`: otherwise the stale record would replace the live edits,
// which is why both callers check first. Neither `slot_on` nor the mixer is touched here.
void App::edit_slot(std::size_t slot) {
    Slot live{sound, preset, preset_name, std::exchange(undo, {})};
    Slot taken = std::exchange(slots[slot], live);
    slots[edited_slot] = std::move(live);
    edited_slot = slot;
    sound = std::move(taken.sound);
    preset = std::move(taken.preset);
    preset_name = std::move(taken.name);
    undo = std::move(taken.undo);
    rebuild_at.reset();
}

// True when the sounding layer moved along with the edit, false when only the edited slot changed
// or nothing did. The move happens when the old slot was the only one on: with A alone on,
// switching to B turns A off and B on.
bool App::switch_slot(std::size_t slot) {
    check_slot(slot, "switch_slot");
    if (slot == edited_slot) return false;
    const std::size_t old = edited_slot;
    const bool sole = slot_on[old] && std::count(slot_on.begin(), slot_on.end(), true) == 1;
    // Compared before `edit_slot`, which replaces `sound` with the new slot's own.
    const bool same_sound = slots[slot].sound == sound;
    edit_slot(slot);
    if (!sole) {
        status = slot_on[slot] ? fmt::format("Editing slot {}.", slot_name(slot))
                               : fmt::format("Editing slot {}. It is off: On in its box turns it on.", slot_name(slot));
        return false;
    }
    slot_on[old] = false;
    slot_on[slot] = true;
    const bool building_old = std::any_of(slot_builds.begin(), slot_builds.end(), [&](const SlotBuild& b) { return b.slot == old; });
    // With equal sound and mix, and no build under way for the old slot, the engine already
    // playing serves the new slot too, so it changes place instead of being built again. The
    // target place is retired before the layer moves into it.
    if (!building_old && same_sound && slot_mix[old] == slot_mix[slot]) {
        const LayerSettings settings = slot_mix[slot];
        change_layers([old, slot, settings](LayerMix& mix) {
            mix.retire(slot, true);
            mix.move_layer(old, slot);
            mix.mix(slot, settings);
        });
    } else {
        start_build_slot(slot);
    }
    push_audible();
    status = fmt::format("Slot {}{}.", slot_name(slot), heard(slot) ? "" : " (muted)");
    return true;
}

// Turning a slot on starts a build for it; turning one off retires its layer. The last slot that
// is on cannot be turned off, so at least one stays on.
void App::toggle_layer(std::size_t slot) {
    check_slot(slot, "toggle_layer");
    layered = false;
    const auto on_count = std::count(slot_on.begin(), slot_on.end(), true);
    if (!slot_on[slot]) {
        slot_on[slot] = true;
        start_build_slot(slot);
        push_audible();
        std::vector<std::size_t> sounding;
        for (std::size_t i = 0; i < SLOTS; ++i) {
            if (slot_on[i]) sounding.push_back(i);
        }
        status = fmt::format("Slot {} is on ({}). Sounding now: {}.", slot_name(slot),
                             slot == edited_slot ? preset_name : slots[slot].name, joined(sounding));
        keep_status = true;
        return;
    }
    if (on_count == 1) {
        status = fmt::format("Slot {} is the only one sounding, so it stays on. Turn another on first.", slot_name(slot));
        return;
    }
    slot_on[slot] = false;
    sync_layers();
    push_audible();
    status = fmt::format("Slot {} is off.", slot_name(slot));
    // `on_count` was taken before the change, so 2 means one slot is left. Editing moves to that
    // slot, so that the edits are made to the sound that plays.
    if (on_count - 1 == 1) {
        const auto left = static_cast<std::size_t>(std::find(slot_on.begin(), slot_on.end(), true) - slot_on.begin());
        if (left != edited_slot) {
            edit_slot(left);
            status = fmt::format("Slot {} is off. Editing slot {}, the one that sounds.", slot_name(slot), slot_name(left));
        }
    }
}

// Works only while the dialog is open on this very slot. `On` and `Close` return early; the other
// kinds change `slot_mix` and fall through to `push_mix`.
void App::layer_edit(std::size_t slot, LayerEdit edit) {
    check_slot(slot, "layer_edit");
    if (!dialog || !dialog->as<Dialog::Layers>() || dialog->as<Dialog::Layers>()->slot != slot) return;
    LayerSettings& mix = slot_mix[slot];
    // Only the sign of the value counts: one step is 1 dB, one octave or 5 ms, whatever its size.
    const int step = edit.value < 0 ? -1 : (edit.value > 0 ? 1 : 0);
    const auto name = slot_name(slot);
    switch (edit.kind) {
        case LayerEdit::Kind::On:
            toggle_layer(slot);
            return;
        case LayerEdit::Kind::Close:
            dialog.reset();
            return;
        case LayerEdit::Kind::Level:
            mix.level = std::clamp(mix.level + static_cast<float>(step), -40.0f, 12.0f);
            status = fmt::format("Slot {} is at {:+.0f} dB in the mix.", name, mix.level);
            break;
        case LayerEdit::Kind::Octave: {
            mix.octave = static_cast<std::int8_t>(std::clamp(mix.octave + step, -3, 3));
            const int size = std::abs(static_cast<int>(mix.octave));
            status = mix.octave == 0 ? fmt::format("Slot {} plays at pitch.", name)
                                     : fmt::format("Slot {} plays {} octave{} {}.", name, size, size == 1 ? "" : "s",
                                                   mix.octave < 0 ? "down" : "up");
            break;
        }
        case LayerEdit::Kind::Delay:
            mix.delay = std::clamp(mix.delay + 5.0f * static_cast<float>(step), 0.0f, 250.0f);
            status = mix.delay > 0.0f ? fmt::format("Slot {} plays everything {:.0f} ms later.", name, mix.delay)
                                      : fmt::format("Slot {} plays without delay.", name);
            break;
        case LayerEdit::Kind::AllChannels:
            mix.channels = ALL_CHANNELS;
            status = fmt::format("Slot {} listens to all channels.", name);
            break;
        case LayerEdit::Kind::Channel: {
            // A channel outside 1-16 names nothing; shifting by it would not either.
            if (edit.value < 0 || edit.value > 15) return;
            const auto bit = static_cast<std::uint16_t>(1u << edit.value);
            // From "all", the first pick narrows to that one channel, and picking the only channel
            // again goes back to all, so a pick never leaves the mask empty. Channel value 9 turns
            // 0xFFFF into 0x0200, then 0 makes it 0x0201 ("1,10").
            if (mix.channels == ALL_CHANNELS) {
                mix.channels = bit;
            } else if (mix.channels == bit) {
                mix.channels = ALL_CHANNELS;
            } else {
                mix.channels = static_cast<std::uint16_t>(mix.channels ^ bit);
            }
            // Also reached by toggling in the last missing channel, which makes the mask full.
            if (mix.channels == ALL_CHANNELS) {
                status = fmt::format("Slot {} listens to all channels.", name);
            } else {
                // Clearing the lowest set bit leaves something only if more than one was set:
                // 0x0201 leaves 0x0200.
                const bool several = (mix.channels & (mix.channels - 1)) != 0;
                status = fmt::format("Slot {} listens to channel{} {}.", name, several ? "s" : "",
                                     channels_label(mix.channels));
            }
            break;
        }
    }
    layered = false;
    push_mix(slot);
}

// Solo and mute exclude each other on a slot: toggling either clears the other. A slot that is off
// keeps the flag, which takes effect once it is on.
void App::solo_or_mute(std::size_t slot, bool solo) {
    check_slot(slot, "solo_or_mute");
    bool now_set = false;
    if (solo) {
        slot_solo[slot] = !slot_solo[slot];
        slot_mute[slot] = false;
        now_set = slot_solo[slot];
    } else {
        slot_mute[slot] = !slot_mute[slot];
        slot_solo[slot] = false;
        now_set = slot_mute[slot];
    }
    push_audible();
    std::vector<std::size_t> heard_now;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        if (heard(i)) heard_now.push_back(i);
    }
    const char* what = solo ? (now_set ? "is solo" : "is no longer solo") : (now_set ? "is muted" : "is no longer muted");
    status = fmt::format("Slot {} {}{}. Heard now: {}.", slot_name(slot), what, slot_on[slot] ? "" : " (it is off)",
                         heard_now.empty() ? std::string("nothing") : joined(heard_now));
}

void App::switch_keys(std::size_t slot) {
    check_slot(slot, "switch_keys");
    Params& target = slot == edited_slot ? sound : slots[slot].sound;
    const double value = target.get("keyboard_mode") >= 0.5 ? 0.0 : 1.0;
    (void)target.set("keyboard_mode", value);
    // The edited slot is marked as due for a rebuild now, while another slot that is on is built
    // directly. One that is off only stores the value, since turning it on builds it.
    if (slot == edited_slot) {
        rebuild_at = services_.now();
    } else if (slot_on[slot]) {
        start_build_slot(slot);
    }
    status = value == 1.0
                 ? fmt::format("Slot {}: Keyboard mode on. Every key you play rings as its own note, as on a keyboard.",
                               slot_name(slot))
                 : fmt::format("Slot {}: Keyboard mode off. One note a string, as a guitar plays.", slot_name(slot));
}

// The choice lasts because `push_room` keeps `room_slot` while that slot stays on and at least two
// were on at the last push.
void App::use_room(std::size_t slot) {
    check_slot(slot, "use_room");
    if (slot_on[slot] && share_mask() != 0) {
        room_slot = slot;
        push_room();
        status = fmt::format("The layers play in slot {}'s room.", slot_name(slot));
    } else {
        status = fmt::format("Slot {}'s room is used once it is on with another slot.", slot_name(slot));
    }
}

void App::copy_to_slot(std::size_t slot) {
    check_slot(slot, "copy_to_slot");
    if (slot == edited_slot) return;
    layered = false;
    // The copy starts with an empty undo history. The target keeps its own mix settings and its
    // on, solo and mute states.
    slots[slot] = Slot{sound, preset, preset_name, {}};
    if (slot_on[slot]) start_build_slot(slot);
    status = fmt::format("Slot {} copied to {}.", slot_name(edited_slot), slot_name(slot));
}

HeardLayers App::heard_layers() const {
    HeardLayers out;
    bool room_heard = false;
    for (std::size_t i = 0; i < SLOTS; ++i) {
        if (!heard(i)) continue;
        out.layers.push_back({i, slot_sound(i), slot_mix[i]});
        room_heard = room_heard || i == room_slot;
    }
    out.share = share_mask();
    out.room = room_slot;
    // The shared room belongs to `room_slot` even when that slot is muted or not soloed, so it is
    // appended last for its room alone. With A and B on, B solo and the room in A, the layers are
    // B, A and `heard_count` is 1.
    if (out.share != 0 && !room_heard) {
        out.layers.push_back({room_slot, slot_sound(room_slot), slot_mix[room_slot]});
        out.room_added = true;
    }
    return out;
}

// The `layer_changes` hook takes precedence over the player; with neither, the change is dropped.
void App::change_layers(std::move_only_function<void(LayerMix&)> change) {
    if (services_.layer_changes) {
        services_.layer_changes(std::move(change));
    } else if (player) {
        player->layers(std::move(change));
    }
}

// Only retires layers: places of slots that are off, and the compare place once no comparison is
// open. Layers of slots that are on stay as they are.
void App::sync_layers() {
    const std::array<bool, SLOTS> on = slot_on;
    const bool comparing = compare.has_value();
    change_layers([on, comparing](LayerMix& mix) {
        for (std::size_t i = 0; i < SLOTS; ++i) {
            if (!on[i]) mix.retire(i, true);
        }
        if (!comparing) mix.retire(COMPARE_PLACE, true);
    });
    push_room();
}

void App::push_mix(std::size_t slot) {
    check_slot(slot, "push_mix");
    const LayerSettings settings = slot_mix[slot];
    change_layers([slot, settings](LayerMix& mix) { mix.mix(slot, settings); });
}

void App::push_audible() {
    std::array<bool, SLOTS + 1> silenced{};
    for (std::size_t i = 0; i < SLOTS; ++i) silenced[i] = !heard(i);
    // The compare place is audible exactly when `heard` is false for every slot on that account,
    // so the two sides never sound together.
    silenced[COMPARE_PLACE] = !(compare && compare->hearing_theirs);
    change_layers([silenced](LayerMix& mix) {
        for (std::size_t i = 0; i < silenced.size(); ++i) mix.set_muted(i, silenced[i]);
    });
    push_room();
}

void App::push_room() {
    const std::uint8_t share = share_mask();
    if (share != 0) {
        // The room is picked afresh when sharing begins or its slot has gone off: the edited slot
        // if it is on, else the first that is. Going from A alone to A and B while editing A puts
        // the room in A, whatever `room_slot` held before.
        const bool shared_before = std::count(room_sent_on.begin(), room_sent_on.end(), true) >= 2;
        if (!(shared_before && slot_on[room_slot])) {
            room_slot = slot_on[edited_slot]
                            ? edited_slot
                            : static_cast<std::size_t>(std::find(slot_on.begin(), slot_on.end(), true) - slot_on.begin());
        }
    }
    room_sent_on = slot_on;
    const std::size_t room = room_slot;
    change_layers([share, room](LayerMix& mix) { mix.share_room(share, room); });
}

}  // namespace korvane::live
