#pragma once
#include <functional>
#include <string>

#include "piano_engine/stream/synth/sound/kept_sound.hpp"

// The body responses and level law of a sound, made once for the builds that need them at one
// time. A sound whose `dynamics` is above 0 is built while its levels are measured on engines of
// the measuring knob set (see dynamics.hpp), a second sound that differs from it only in knobs that
// act after the strings and so needs the same parts, the longest to make of either sound. Both
// name them by the measuring knob set's sound key: the first build to ask makes them (from their
// file or afresh), and a build that asks meanwhile waits for that and takes a copy instead of
// making them again beside it. Nothing is kept once the making is over: a build that asks later
// reads the parts' file, as any other build of the sound.
//
// Threads: any building thread; `make` runs on the asking thread with no lock held, and a build
// asking for the same key meanwhile waits for it. Allocates (the copy, the entry).
namespace piano_engine::stream::synth {

kept_sound::Kept shared_parts(const std::string& key, const std::function<kept_sound::Kept()>& make);

}  // namespace piano_engine::stream::synth
