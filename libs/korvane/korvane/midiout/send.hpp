#pragma once
#include <expected>
#include <string>

#include "korvane/midiout/send_args.hpp"
#include "platform/term/terminal.hpp"

// The send command: a MIDI file played on a MIDI output port in real time, from a chosen start,
// until the song is over (half a second after its last event) or a key is pressed. It makes no
// sound itself. Runs on the tool's main thread, with one follower thread sending; the terminal
// is in raw mode only while the song plays. SIGINT, SIGTERM and SIGHUP end it as a key does.
namespace korvane::midiout {

// `--list` prints the output ports on standard output; otherwise a line on standard error says
// what is sent where. The error is one sentence for the user (the exit status is 2).
std::expected<void, std::string> run(SendArgs args);

// The same on a given terminal (the tool's is its standard input and output).
std::expected<void, std::string> run(const SendArgs& args, platform::term::Terminal& terminal);

}  // namespace korvane::midiout
