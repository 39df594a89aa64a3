#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "piano_engine/model/model.hpp"
#include "piano_engine/regulate/body_response.hpp"
#include "piano_engine/stream/synth/sound/level.hpp"
#include "piano_engine/stream/synth/mic_weights.hpp"

// The level law: how loud the early sound of every key comes out of the body at five
// velocities, the target each later strike is corrected toward. Measured while a Final sound is
// made (or read from its cache file), on four threads that only read their inputs; allocates.
// Only the notes' partials count, so their attack residuals are described, not rendered.
namespace piano_engine::stream::synth {

struct LawInputs {
    const model::Model* model = nullptr;
    model::NoteLimits limits;
    WeightSettings weights;
    bool key_phases = false;
    const regulate::BodyResponse* body = nullptr;
    std::uint32_t even_mode = 0;
    float share_boost = 1.1885022f;
};

// One thread's share: keys first, first + 4, ... below 88, each at the five law velocities,
// in increasing key order. A silent note measures -300 dB.
std::vector<std::pair<std::size_t, LawRow>> level_law(std::size_t first_key, const LawInputs& in);

// The whole table from four threads (keys spread by number modulo 4), smoothed over the 13
// keys around each key with the end rows repeated. A thread that cannot be started does its
// keys here; one that fails stops the program with "level law" and its message.
std::array<LawRow, model::KEYS> measure_level_law(const LawInputs& in);

}  // namespace piano_engine::stream::synth
