#pragma once
#include <expected>
#include <string>

#include "korvane/play/play_args.hpp"

// The tool's play command: the instrument played live from a shell, from a MIDI file fed in
// real time, a MIDI input port and OSC on this machine, through the sound card or silently.
// Runs on the tool's main thread until a stop rule fires (--duration, the file played and died
// away, or Ctrl+C); every thread it starts is stopped and joined before it returns. The port
// list goes to the output stream, everything else to the error stream.
namespace korvane::play {

// Success, or the sentence the tool prints as "error: {}" with status 2.
std::expected<void, std::string> run(const PlayArgs& args);

}  // namespace korvane::play
