#pragma once
#include "korvane/cli/command.hpp"
#include "korvane/cli/outcome.hpp"

// The loudness subcommand: integrated loudness and true peak of audio files, and optionally what
// levelling each to a target would take (nothing is written). Main thread; each file is measured
// as it is read, in memory that does not grow with its length, unless it is to be levelled: then
// its two channels are held whole (once) and released before the next file.
namespace korvane::cli {

// Prints a line (or two) per file as it goes, or one JSON array at the end, on the standard
// output (`print_result`). A file that cannot be decoded, or levelled in the memory the system
// gives ("{path}: it is too long to hold in memory"), ends the command with that text and status
// 1; lines already printed stay, and no JSON is printed. An output that cannot be written ends it
// at once with status 2 ("cannot write the standard output: …"): nothing is measured for nobody.
Outcome run_loudness(const LoudnessArgs& args);

}  // namespace korvane::cli
