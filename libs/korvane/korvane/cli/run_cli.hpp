#pragma once
#include <cstdint>

#include "korvane/cli/command.hpp"

// The tool's dispatch: runs the one parsed subcommand to completion on the calling (main) thread
// and gives the process's exit status: 0 when it finished; 1 for a refused render, the params
// listing without its default sound and an audio file the loudness command cannot read; 2 for
// every other failure. A failure is printed as one line "error: {sentence}" on the error stream;
// results and listings go to the output stream.
namespace korvane {

std::uint8_t run_cli(Command command);

}  // namespace korvane
