/*
 * Works out a layer's linear gain from the levels remembered for its channels and its own setting.
 */
#include "korvane_core/stream/layers/channels.hpp"

#include <cmath>

namespace korvane_core::stream::layers {

float band_level(const ChannelLevels& levels, std::uint16_t channels) noexcept {
    if (channels == 0) return 1.0f;
    const ChannelLevel* taken = nullptr;
    for (std::size_t c = 0; c < CHANNELS; ++c) {
        if (((channels >> c) & 1u) == 0) continue;
        // The latest stamp wins; on a tie, the higher channel does.
        if (taken == nullptr || levels[c].stamp >= taken->stamp) taken = &levels[c];
    }
    // When even the highest stamp is 0, the stored level is ignored.
    return taken->stamp == 0 ? 1.0f : taken->level;
}

float target_gain(const ChannelLevels& levels, const LayerSettings& settings, bool muted) noexcept {
    if (muted) return 0.0f;
    // Decibels become a factor: -20 gives 0.1, 0 gives 1.
    return band_level(levels, settings.channels) * std::pow(10.0f, settings.level / 20.0f);
}

}  // namespace korvane_core::stream::layers
