#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/midi/backend.hpp"

namespace korvane_test {

// MIDI output ports for a tool run as a child process: each port named appends every message it
// is sent to one log file, a line each, "{seconds since the port was opened, 6 decimals} {port
// name}: {the bytes in two-digit hex, spaced}", written with one append so the lines of several
// ports never mix. A test reads the log to see what was sent and when. No input ports.
std::shared_ptr<platform::midi::Backend> logging_midi(std::vector<std::string> outputs, std::string log_path);

// The ports named in the environment: PROBE_MIDI_OUTS, comma-separated, logging to
// PROBE_MIDI_LOG; none when either is unset.
std::shared_ptr<platform::midi::Backend> logging_midi_from_environment();

}  // namespace korvane_test
