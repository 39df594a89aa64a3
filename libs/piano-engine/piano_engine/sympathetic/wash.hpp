#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "piano_engine/model/partial.hpp"
#include "piano_engine/sympathetic/drives.hpp"
#include "piano_engine/sympathetic/string_table.hpp"

// The wash model of strings ringing along: every string partial within 4 cents of a struck tone
// rings centred, with a fixed phase and a short rise, plus an optional wash of random-phase
// partials at the string partials below 3 kHz within a quarter octave of the note's partials.
// The strike hands the results to the sympathetic bank: the damped lists follow the sustain
// pedal, the undamped ones (keys without dampers) ring freely.
//
// Called on the engine's rendering thread at a strike; the results go into lists the caller
// keeps.
namespace piano_engine::sympathetic {

// What one excitation sets ringing, as partials for the bank.
struct Answer {
    std::vector<model::Partial> damped;    // strings of keys with dampers
    std::vector<model::Partial> undamped;  // strings of keys without
};

// How loudly the two kinds of strings answer.
struct AnswerLevels {
    double resonance = 0;    // strings of keys with dampers
    double string_ring = 0;  // strings of keys without
};

// The strings within 4 cents of the merged tones (key index `struck` excepted), each as a pair
// of partials whose sum rises from 0 and then decays with the string. Each list keeps at most
// its 80 loudest pairs. `order` and `spare` are scratch.
void excite(const StringTable& table, std::span<const Tone> tones, std::size_t struck, AnswerLevels levels, Answer& out,
            std::vector<std::uint32_t>& order, std::vector<model::Partial>& spare);

// The wash at level `wash` of the note's `partials` (key index `struck` excepted), drawn from
// the note's seed. Empty when nothing can sound. `order` and `heard` are scratch.
void wash(const StringTable& table, std::span<const model::Partial> partials, std::size_t struck, double wash,
          AnswerLevels levels, std::uint64_t note_seed, Answer& out, std::vector<std::uint32_t>& order,
          std::vector<Tone>& heard);

}  // namespace piano_engine::sympathetic
