#pragma once
#include <cstdio>

#include "korvane/cli/command.hpp"
#include "korvane/cli/outcome.hpp"

// The loudness subcommand: integrated loudness and true peak of audio files, and optionally what
// levelling each to a target would take (nothing is written). Main thread; each file is decoded
// whole into memory and released before the next.
namespace korvane::cli {

// Prints a line (or two) per file as it goes, or one JSON array at the end, on `out`. A file that
// cannot be decoded ends the command with the decoder's text and status 1; lines already printed
// stay, and no JSON is printed.
Outcome run_loudness(const LoudnessArgs& args, std::FILE* out);

}  // namespace korvane::cli
