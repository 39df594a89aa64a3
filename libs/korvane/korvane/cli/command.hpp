#pragma once
#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "korvane/cli/render.hpp"
#include "korvane/cli/room.hpp"
#include "korvane/compare/compare_args.hpp"
#include "korvane/midiout/send_args.hpp"
#include "korvane/play/play_args.hpp"
#include "korvane/video/video_args.hpp"

// The command line of the tool, parsed: one subcommand with its options. Plain values.
namespace korvane {

struct PresetsArgs {
    bool json = false;
};

struct ParamsArgs {
    bool json = false;
};

struct LoudnessArgs {
    std::vector<std::filesystem::path> files;
    std::optional<double> to;  // LUFS
    bool json = false;
};

struct SelectionsArgs {
    bool json = false;
};

// In the order the subcommands are declared, listed in the help and dispatched.
using Command = std::variant<RenderArgs, video::VideoArgs, play::PlayArgs, compare::CompareArgs, midiout::SendArgs, RoomArgs,
                             PresetsArgs, ParamsArgs, LoudnessArgs, SelectionsArgs>;

}  // namespace korvane
