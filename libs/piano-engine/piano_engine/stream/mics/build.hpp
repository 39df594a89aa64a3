#pragma once
#include <cstdint>
#include <optional>
#include <span>

#include "piano_engine/stream/mics/mics.hpp"

// The microphone stage of a piano engine from its once-resolved knob values: the inside,
// player, side and ambient microphones that the level knobs ask for, the common width and the
// presence filter. Called while the engine is built, on the constructing thread; allocates.
namespace piano_engine::stream::mics {

// Absent exactly when the knobs ask for the side microphone alone, unfiltered and at full
// width: that stage would give the plain mix, so the engine mixes plainly.
std::optional<Mics> build(std::span<const double> knobs, double rate, std::uint64_t seed);

// The ambient microphone's early reflections: 14 taps between 7 and 45 ms, drawn from the
// engine seed alone.
Reflections ambient_reflections(double rate, std::uint64_t seed);

}  // namespace piano_engine::stream::mics
