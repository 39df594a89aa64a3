#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "korvane_core/stream/layers/settings.hpp"

namespace korvane_core::stream::layers {

inline constexpr std::size_t CHANNELS = 16;

// The last value of a pedal or keyboard mode on one channel. Stamps number these events in the
// order they came, across all channels; 0 means the channel never had one.
struct Stamped {
    std::uint8_t value = 0;
    std::uint64_t stamp = 0;
};

// Keyboard mode as never set: the value a channel holds before its first `Keys` event.
inline constexpr std::uint8_t KEYS_UNSET = 2;

struct StyleState {
    std::optional<std::uint8_t> style;
    std::uint64_t stamp = 0;
};

// A channel's level from its last `Level` event, as a linear factor.
struct ChannelLevel {
    float level = 1.0f;
    std::uint64_t stamp = 0;
};

using ChannelLevels = std::array<ChannelLevel, CHANNELS>;

// The level of a layer that listens to `channels`: that of the channel set last (a tie goes to
// the higher channel), 1 when none of them was ever set or the set is empty.
float band_level(const ChannelLevels& levels, std::uint16_t channels) noexcept;

// The gain a layer aims at: its channel level times its own level, 0 when muted.
float target_gain(const ChannelLevels& levels, const LayerSettings& settings, bool muted) noexcept;

}  // namespace korvane_core::stream::layers
