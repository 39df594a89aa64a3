#pragma once
#include <filesystem>
#include <string>

namespace korvane::midiout {

// The send subcommand's options as the command line gave them.
struct SendArgs {
    std::filesystem::path input;       // the MIDI file
    std::string port = "Midi Through"; // part of a MIDI output port's name
    std::string from = "0";            // seconds, or minutes:seconds
    bool list = false;                 // list the output ports, then end
};

}  // namespace korvane::midiout
