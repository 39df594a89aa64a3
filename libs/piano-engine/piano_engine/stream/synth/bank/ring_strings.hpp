#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "piano_engine/model/model.hpp"
#include "piano_engine/stream/synth/bank/bank.hpp"
#include "piano_engine/stream/synth/mic_weights.hpp"
#include "piano_engine/stream/synth/bank/ring_parts.hpp"
#include "piano_engine/sympathetic/drives.hpp"
#include "piano_engine/sympathetic/rings.hpp"
#include "piano_engine/sympathetic/wash.hpp"

// How the strings set ringing along are heard: where each sits between the two channels, and how
// it enters the sympathetic bank.
//
// Called on the engine's rendering thread at a strike and at a pedal press. The lists they work
// in are the engine's (RingWork), reserved when the engine builds its bank, so an excitation allocates
// only when it needs more room than any before it.
namespace piano_engine::stream::synth {

// The key and pedal state that decides how a ringing string's damper behaves.
struct KeyState {
    const std::array<std::uint32_t, model::KEYS>& held;
    const std::array<std::uint8_t, model::KEYS>& latched;
    std::uint8_t sustain = 0;  // 0..127
};

// Adds the rings to the bank, each component as a rising pair of partials, placed by
// ring_weights. A string whose key has a damper follows that key's damper, counting the damping
// already on it as landed; the others ring freely. Rings quieter than 1e-5 are left out. The
// strings' parts come from `strings` (see RingPartsTable::parts); `scratch` serves a ring from no
// entry of it.
void ring_strings(Bank& bank, std::span<const sympathetic::Ring> rings, const KeyState& keys, const RingPartsTable& strings,
                  std::vector<Weights>& scratch);

// The lists one excitation works in.
struct RingWork {
    // Room for the excitation of a note of up to `partials` partials (and for a loud chord's),
    // so that neither a strike nor a pedal press allocates.
    void reserve(std::size_t partials, const sympathetic::StringTable& table);
    std::vector<sympathetic::Source> sources;
    std::vector<std::uint32_t> order;
    std::vector<sympathetic::Drive> drives;
    std::vector<sympathetic::Ring> rings, spare_rings;
    std::array<double, model::KEYS> levels{};
    std::vector<Weights> weights;
    std::vector<model::Partial> partials, spare_partials;
    std::vector<sympathetic::Tone> tones;
    sympathetic::Answer answer;
};

}  // namespace piano_engine::stream::synth
