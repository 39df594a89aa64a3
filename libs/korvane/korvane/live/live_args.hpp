#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvane/cli/parser.hpp"
#include "korvane/sound/sound_args.hpp"
#include "korvane/video/hand/request.hpp"

// The desktop application's options: what its command line chose, plus the two things no
// option sets (the home folder the start-up found, and the host's rate inside a plug-in). The
// start-up fills one on the main thread and the application object reads it while it is built;
// the plug-in makes one from a fixed argument list.
namespace korvane::live {

struct LiveArgs {
    std::optional<std::filesystem::path> file{};  // a MIDI file to open, ready to play
    std::optional<std::string> midi_in{};         // a substring of the MIDI input port's name
    double delay = 0.02;                          // seconds; the application bounds it
    std::uint16_t osc_in = 0;                     // UDP port; 0 means no OSC input
    bool silent = false;
    bool exclusive = false;
    std::optional<std::string> midi_out{};
    SoundArgs sound{};
    std::optional<std::filesystem::path> settings{};  // the settings file instead of the usual one
    video::hand::MakeVideoArgs video{};
    std::optional<std::filesystem::path> home{};  // set by the start-up, never an option; none: the working folder
    // False when the start-up found no home: then no presets, recordings or videos are kept, and
    // none are read from the working folder.
    bool keeps_files = true;
    std::vector<std::string> home_notes{};  // the start-up's words on the home, for the status line
    std::optional<std::uint32_t> host{};          // the host's sample rate in a plug-in
    // False in a plug-in, whose host records what it plays: the player then makes no room for takes.
    bool records = true;

    // Reads the record from a parse of the desktop command line (`korvane::WindowCli`); the
    // error is the sentence of a value that should be there and is not.
    static std::expected<LiveArgs, std::string> from_arg_matches_mut(const cli::Matches& matches);
};

}  // namespace korvane::live
