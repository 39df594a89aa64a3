#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvane/presets/preset_documents.hpp"

// How the four sound slots keep the layers of a preset. A document may name a slot more than
// once and its reader keeps every layer; a slot plays one sound, so a later layer on a slot
// replaces an earlier one and only the last is heard. The desktop program fills its slots by
// this and the tool builds one engine a slot by it: a preset of thousands of layers costs what
// its four slots cost, and both play the same layers in the same room.
//
// Called by the desktop program's loading of layered presets and by the sound options' engine
// building, on their control or worker threads. A plain value; `place` moves the layer in.
namespace korvane {

class SlotLayers {
public:
    static constexpr std::size_t SLOTS = 4;

    // Puts the next layer of a preset, in list order, into its slot (A to D; a slot above D is
    // taken as D), replacing the layer that slot held.
    void place(LayerPreset layer);

    // The layer a slot keeps, or null when no layer names it.
    LayerPreset* kept(std::size_t slot) noexcept;
    const LayerPreset* kept(std::size_t slot) const noexcept;

    // The slots that keep a layer, in the order their layers came in the preset.
    std::vector<std::size_t> in_order() const;
    // The same as a bit set, bit s for slot s.
    std::uint8_t occupied() const noexcept;
    // The MIDI channels the kept layers answer, bit c for channel c + 1.
    std::uint16_t channels() const noexcept;
    // The slot whose room every layer shares: that of the layer carrying the room flag (it plays
    // in the sound the slot keeps, also when a later layer replaced the flagged one), else that
    // of the first layer; 0 before any layer.
    std::size_t room() const noexcept;

private:
    std::array<std::optional<LayerPreset>, SLOTS> slots_{};
    std::array<std::size_t, SLOTS> position_{};  // each kept layer's place in the preset
    std::size_t placed_ = 0;
    std::optional<std::size_t> room_{};
    std::optional<std::size_t> first_{};
};

}  // namespace korvane
