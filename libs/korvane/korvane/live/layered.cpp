/*
 * Loading spreads the layers over the slots, and restoring writes a kept Layout back over them;
 * both then start a build for each slot that is on. The edited slot's sound, preset, name and undo
 * live in App's own members and the other slots' in slots, so both places have to be filled.
 */
#include <algorithm>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/presets/base_preset.hpp"
#include "korvane/presets/slot_layers.hpp"
#include "korvane/product/product.hpp"

// Layered presets in the slots: loading one keeps the arrangement it replaces, so that Undo can
// bring it back once.
namespace korvane::live {

void App::load_layers(std::vector<LayerPreset> layers, std::string_view name) {
    // Taken before anything below changes the slots. Mute and solo are not part of it, so
    // restore_layout clears them instead.
    layout = Layout{Slot{sound, preset, preset_name, undo}, slots, edited_slot, slot_mix, room_slot, slot_on};

    std::vector<std::size_t> targets;
    // A slot number past the end lands in the last slot.
    for (const auto& layer : layers) targets.push_back(std::min<std::size_t>(layer.slot, SLOTS - 1));
    auto is_target = [&](std::size_t s) { return std::find(targets.begin(), targets.end(), s) != targets.end(); };

    std::vector<std::size_t> reset;
    // Collected now because slot_on is cleared below: slots the previous layered preset used and
    // this one doesn't.
    if (layered) {
        for (std::size_t s = 0; s < SLOTS; ++s) {
            if (slot_on[s] && !is_target(s)) reset.push_back(s);
        }
    }
    // Moves editing to a slot the preset fills, before the edited slot's members are overwritten.
    if (!targets.empty() && !is_target(edited_slot)) edit_slot(targets.front());
    slot_on = {};
    slot_mute = {};
    slot_solo = {};

    // Each slot takes the last layer that names it, and the room is the room layer's slot.
    SlotLayers kept;
    // Only the elements are moved from, so layers.size() still gives the right count for the
    // status.
    for (auto& layer : layers) kept.place(std::move(layer));
    if (!targets.empty()) room_slot = kept.room();
    for (const std::size_t s : kept.in_order()) {
        auto& layer = *kept.kept(s);
        slot_on[s] = true;
        slot_mix[s] = {layer.level, layer.delay, layer.channels, layer.octave};
        if (s == edited_slot) {
            sound = layer.sound;
            preset = layer.sound;
            preset_name = name;
            undo.clear();
        } else {
            slots[s] = Slot{layer.sound, layer.sound, std::string(name), {}};
        }
    }
    for (auto s : reset) vacate(s);
    room_sent_on = slot_on;
    // A waiting rebuild is dropped, as the slots that are on are built right below.
    rebuild_at.reset();

    for (std::size_t s = 0; s < SLOTS; ++s) {
        if (slot_on[s]) start_build_slot(s);
    }
    if (compare) start_build_slot(COMPARE_PLACE);
    sync_layers();
    keep_status = true;

    std::string names;
    for (auto s : targets) {
        if (!names.empty()) names += ", ";
        names += slot_name(s);
    }
    status = fmt::format("Loaded {}: {} layers ({}). Undo brings back the slots as they were.", name, layers.size(), names);
    layered = true;
}

void App::restore_layout(Layout kept) {
    layered = false;
    edited_slot = kept.slot;
    slots = std::move(kept.slots);
    slot_mix = kept.mix;
    room_slot = kept.room;
    slot_on = kept.on;
    slot_mute = {};
    slot_solo = {};
    room_sent_on = slot_on;
    sound = std::move(kept.current.sound);
    preset = std::move(kept.current.preset);
    preset_name = std::move(kept.current.name);
    undo = std::move(kept.current.undo);
    rebuild_at.reset();
    for (std::size_t s = 0; s < SLOTS; ++s) {
        if (slot_on[s]) start_build_slot(s);
    }
    if (compare) start_build_slot(COMPARE_PLACE);
    sync_layers();
    keep_status = true;
}

void App::vacate(std::size_t slot) {
    // Without a default preset the slot keeps the sound it had.
    auto start = player_preset("default");
    if (!start) return;
    slots[slot] = Slot{*start, *start, std::string(product::current().default_sound_name), {}};
}

}  // namespace korvane::live
