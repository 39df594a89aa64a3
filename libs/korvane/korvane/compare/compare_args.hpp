#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane::compare {

// The compare subcommand's options as the command line gave them.
struct CompareArgs {
    std::vector<std::filesystem::path> paths;  // audio files or folders of them
    bool no_match = false;                     // play at the files' own levels
    bool list = false;                         // list pieces and versions, then end
    std::optional<std::string> origin;         // seconds, or minutes:seconds
    std::string midi_out = "Midi Through";     // part of a MIDI output port's name
    bool no_midi = false;
};

}  // namespace korvane::compare
