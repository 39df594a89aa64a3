#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvane_core/stream/engine.hpp"
#include "korvane_core/stream/layers/delay_queue.hpp"
#include "korvane_core/stream/layers/settings.hpp"
#include "korvane_core/stream/room.hpp"

namespace korvane_core::stream::layers {

// A hall a layer is leaving after its send hall changed, and the frames of the crossfade left.
struct Fading {
    std::size_t hall = 0;
    std::uint64_t frames_left = 0;
};

// One occupied slot of a mix.
struct Layer {
    std::optional<std::size_t> hall;   // the hall holding this layer's own room
    std::optional<std::size_t> send;   // the hall it plays into this block
    DelayQueue queue;
    Held held;
    std::unique_ptr<Engine> engine;
    std::optional<Fading> fading;
    float room_level = 1.0f;           // the level that came with the engine's room
    LayerSettings settings;
    float gain = 0.0f;                 // linear gain reached at the end of the last block
    bool muted = false;                // renders, but is not heard
};

// A retired engine that still sounds. It keeps the routing of its layer, so releases and pedals
// still reach it, and fades out once it holds nothing or its hold time is used up.
struct Ringing {
    std::optional<std::size_t> hall;
    DelayQueue queue;
    Held held;
    std::unique_ptr<Engine> engine;
    std::uint64_t hold_left = 0;  // frames that held keys and pedals may still hold back the fade
    std::size_t slot = 0;         // the slot it came from
    std::uint64_t left = 0;       // frames it may still sound
    std::uint64_t fade = 0;       // frames of the final fade
    float room_level = 1.0f;
    LayerSettings settings;
    float gain = 0.0f;            // its full gain
    float mute_factor = 1.0f;     // share of the full gain reached at the end of the last block
    bool muted = false;
};

// A reverb taken out of an engine and run by the mix for every source that plays into it.
struct Hall {
    std::string description;
    std::vector<float> left_sum;   // BLOCK_FRAMES each: the sum of the sources sharing the hall
    std::vector<float> right_sum;
    std::unique_ptr<room::Room> room;
    float level = 1.0f;            // the hall's output is multiplied by it
};

}  // namespace korvane_core::stream::layers
