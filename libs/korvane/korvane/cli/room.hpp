#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvane/cli/outcome.hpp"

// The room subcommand: a reverb setting's impulse responses written to a WAV file for measuring.
// Runs on the tool's main thread; the responses are synthesised (or taken from the process-wide
// cache) and held in memory while the file is written.
namespace korvane {

struct RoomArgs {
    std::optional<std::string> kind;  // a reverb type's name, any letter case
    std::vector<std::string> sets;    // KEY=VALUE, in command-line order
    std::filesystem::path output;
    std::uint32_t rate = 48000;
    std::uint64_t seed = 1;
};

// The table's knobs with reverb_amount 0.3, then the type's six reverb knobs, then each --set;
// the responses as 32-bit float WAV: four channels for a room shape, two for the first generator.
// Failures (status 2) are the reverb type, setting and file texts.
Outcome write_room(const RoomArgs& args);

}  // namespace korvane
