#pragma once
#include <cstdint>
#include <span>
#include <string>

// The desktop program's life from its arguments to its exit status: the product, the stop box,
// the home folder, the command line, the application, the window and its loop. Main thread.
namespace korvane {

// Runs the desktop program with the process's arguments (its own path first) and gives the exit
// status: 0 when the window was closed, 2 when the start-up stopped early (the reason, or the
// help or version text asked for, is shown in a box titled with the product's name).
std::uint8_t gui_main(std::span<const std::string> process_args);

}  // namespace korvane
