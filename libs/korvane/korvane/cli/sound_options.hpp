#pragma once
#include <vector>

#include "korvane/cli/needed.hpp"
#include "korvane/cli/parser.hpp"
#include "korvane/sound/sound_args.hpp"

// The options that choose the sound, in the tool's render, play and video commands: declared from
// the one description the programs share, and read back into a SoundArgs. Main thread.
namespace korvane::cli {

std::vector<Arg> sound_option_args();

SoundArgs read_sound_args(Needed& needed, const Matches& matches);

}  // namespace korvane::cli
