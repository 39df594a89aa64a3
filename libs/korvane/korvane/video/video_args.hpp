#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "korvane/sound/sound_args.hpp"

namespace korvane::video {

// The video subcommand's options as the command line gave them; the command checks them.
struct VideoArgs {
    std::filesystem::path input;                  // the MIDI file
    std::optional<std::filesystem::path> output;  // the .mp4 to write
    SoundArgs sound;
    std::optional<std::string> title;
    std::string second_line;
    std::string theme = "quarn";
    bool landscape = false;
    bool no_tag = false;
    bool no_end_card = false;
    bool no_progress_bar = false;
    bool tessaly = false;
    bool software = false;
    std::optional<std::filesystem::path> picture;
    std::string picture_look = "as-is";
    std::int64_t picture_position = 500;  // 0 to 1000, clamped by the command
    std::optional<std::string> note_color;
};

}  // namespace korvane::video
