#pragma once
#include <vector>

#include "piano_engine/stream/synth/mic_weights.hpp"

// How the strings set ringing along are heard: where each sits between the two channels, and how
// it enters the sympathetic bank.
//
// Called on the engine's rendering thread at a strike and at a pedal press; `scratch` is a list
// the caller keeps, so nothing here allocates once it has grown.
namespace piano_engine::stream::synth {

// The weights of a string partial ringing at f Hz. Without spread it sits in the middle. With
// even keys it takes the microphones' weights of a lone partial at f; otherwise a placement drawn
// from f and the engine seed, so a string always sounds from the same place: a level difference
// and a phase difference between the channels that widen from 110 Hz to 290 Hz (never below the
// low-end floor), the two channels keeping a power sum of 2.
Weights ring_weights(double f, const WeightSettings& s, std::vector<Weights>& scratch);

}  // namespace piano_engine::stream::synth
