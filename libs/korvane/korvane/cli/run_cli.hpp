#pragma once
#include <cstdint>

#include "korvane/cli/command.hpp"

// The tool's dispatch: runs the one parsed subcommand to completion on the calling (main) thread
// and gives the process's exit status: 0 when it finished; 1 for a refused render, the params
// listing without its default sound and an audio file the loudness command cannot read; 2 for
// every other failure, a result that could not be written on the output stream included. A
// failure is printed as one line "error: {sentence}" on the error stream; results and listings
// go to the output stream.
namespace korvane {

std::uint8_t run_cli(Command command);

// What a run ends with once its results are printed: 0 when they all reached the output stream,
// else 2 after the line "error: cannot write the standard output: {why}". For the tool's own
// help and version too.
std::uint8_t finish_output();

}  // namespace korvane
