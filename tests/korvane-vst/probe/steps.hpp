#pragma once
// The probe's steps on one instance, in the order given, each answered with one JSON line on
// standard output:
//   setup RATE BLOCK      setupProcessing (32-bit, realtime) with its result and the latency
//   activate | terminate  setActive(true) | terminate
//   latency               getLatencySamples
//   state get FILE        the component state written to FILE
//   state set FILE        FILE's bytes given as the component state
//   render --midi F --rate R --block N [--mono] [--points FILE] -o OUT
//                         plays the MIDI file as a host would (notes as note events; the
//                         sustain, all-sound-off and all-notes-off controllers as points of the
//                         instrument's parameters 0, 1 and 2) in calls of N frames at R Hz, until
//                         two seconds after the last event is heard, and writes OUT as 32-bit
//                         float WAV (stereo, or the one channel of a mono bus with --mono). A
//                         points file adds parameter points: [{"frame":F,"id":I,"value":V}, ...]
#include <span>
#include <string>

#include "korvane_vst/vst3/interfaces.hpp"

namespace probe {

// Runs the steps in `words`; false with an "error: " sentence on standard error when a step's
// words are wrong or its files cannot be used (results the instrument gives are only reported).
bool run_steps(korvane_vst::vst3::IComponent& component, std::span<const std::string> words);

}  // namespace probe
