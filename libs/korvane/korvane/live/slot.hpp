#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "korvane_core/params/params.hpp"
#include "korvane_core/stream/layers/settings.hpp"

// The four sound slots (A to D) and the records that describe them: plain values owned by the
// application object on the window's thread.
namespace korvane::live {

inline constexpr std::size_t SLOTS = 4;
// The layer mixer's place for the preset being compared with; it has no slot record.
inline constexpr std::size_t COMPARE_PLACE = 4;
inline constexpr std::size_t UNDO_DEPTH = 50;

// One slot: its sound as edited, the sound of the preset it came from, that preset's shown
// name and its own undo history.
struct Slot {
    korvane_core::params::Params sound{};
    korvane_core::params::Params preset{};
    std::string name{};
    std::vector<korvane_core::params::Params> undo{};
};

// The slots as they were before a layered preset filled them, kept so that Undo can bring them
// back once.
struct Layout {
    Slot current{};  // the edited slot's live state
    std::array<Slot, SLOTS> slots{};
    std::size_t slot = 0;
    std::array<korvane_core::stream::layers::LayerSettings, SLOTS> mix{};
    std::size_t room = 0;
    std::array<bool, SLOTS> on{};
};

// One step of the slot dialog.
struct LayerEdit {
    enum class Kind : std::uint8_t { On = 0, Level = 1, Octave = 2, Delay = 3, AllChannels = 4, Channel = 5, Close = 6 };
    Kind kind = Kind::On;
    std::int8_t value = 0;  // the step (-1, +1) or the channel (0-15)
};

// The layers a render or a video plays: the heard slots, and the room slot appended only for its
// room when it is not heard itself.
struct HeardLayers {
    struct Layer {
        std::size_t slot = 0;
        korvane_core::params::Params sound{};
        korvane_core::stream::layers::LayerSettings mix{};
    };
    std::vector<Layer> layers{};
    std::size_t room = 0;
    std::uint8_t share = 0;
    bool room_added = false;

    // Entries that are heard, not counting a room slot appended for its room alone.
    std::size_t heard_count() const noexcept { return layers.size() - (room_added ? 1 : 0); }
};

// The slots' starting mix: 0 dB, no delay, every channel, no octave shift.
inline constexpr korvane_core::stream::layers::LayerSettings FULL_MIX{0.0f, 0.0f, 0xFFFF, 0};

}  // namespace korvane::live
