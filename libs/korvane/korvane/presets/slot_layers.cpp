/*
 * Keeps the last layer placed on each slot, together with its place in the list. The first slot
 * used and the first slot flagged for the room are set once and outlast any replacement, and the
 * queries derive their answers from this state.
 */
#include "korvane/presets/slot_layers.hpp"

#include <algorithm>
#include <utility>

namespace korvane {

void SlotLayers::place(LayerPreset layer) {
    const std::size_t slot = std::min<std::size_t>(layer.slot, SLOTS - 1);
    if (!first_) first_ = slot;
    if (layer.room && !room_) room_ = slot;
    slots_[slot] = std::move(layer);
    // A replacement also takes the later place: layers on A, B, A leave B at 1 and A at 2, so
    // in_order gives B, then A.
    position_[slot] = placed_++;
}

LayerPreset* SlotLayers::kept(std::size_t slot) noexcept {
    return slot < SLOTS && slots_[slot] ? &*slots_[slot] : nullptr;
}

const LayerPreset* SlotLayers::kept(std::size_t slot) const noexcept {
    return slot < SLOTS && slots_[slot] ? &*slots_[slot] : nullptr;
}

std::vector<std::size_t> SlotLayers::in_order() const {
    std::vector<std::size_t> out;
    for (std::size_t s = 0; s < SLOTS; ++s)
        if (slots_[s]) out.push_back(s);
    std::ranges::sort(out, {}, [&](std::size_t s) { return position_[s]; });
    return out;
}

std::uint8_t SlotLayers::occupied() const noexcept {
    std::uint8_t bits = 0;
    for (std::size_t s = 0; s < SLOTS; ++s)
        if (slots_[s]) bits = static_cast<std::uint8_t>(bits | (1u << s));
    return bits;
}

std::uint16_t SlotLayers::channels() const noexcept {
    std::uint16_t mask = 0;
    for (const auto& layer : slots_)
        if (layer) mask = static_cast<std::uint16_t>(mask | layer->channels);
    return mask;
}

std::size_t SlotLayers::room() const noexcept { return room_.value_or(first_.value_or(0)); }

}  // namespace korvane
