#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvane/cli/outcome.hpp"
#include "korvane/files/audio_format.hpp"
#include "korvane/sound/sound_args.hpp"

// The render subcommand: its parsed options and its body. The tool's dispatch calls `run_render`
// on the main thread; the body prints its own progress and warnings on the error stream and
// returns how it ended. Rendering allocates the whole take.
namespace korvane {

// One part of a band render, from "CH=DB=FILE".
struct BandPart {
    std::filesystem::path file;  // written as typed
    float level_db = 0;          // -60 to +12
    std::uint8_t channel = 1;    // 1 to 16
};

// The sound of a band's part on one channel, from "CH=NAME".
struct PartPreset {
    std::uint8_t channel = 1;  // 1 to 16
    std::string name;          // as --preset takes it; may be empty
};

// The render subcommand's options as the command line gave them (defaults filled in).
struct RenderArgs {
    std::filesystem::path input;
    std::optional<std::filesystem::path> output;
    SoundArgs sound;
    std::uint32_t rate = 48000;
    Format format = Format::f32;
    std::optional<std::uint8_t> channel;  // 1 to 16
    std::optional<float> band_level_db;   // -60 to +12
    std::vector<BandPart> band_part;
    std::vector<PartPreset> part_preset;
    double max_tail = 15;
    std::optional<double> normalize;
    std::optional<double> loudness;
    std::optional<std::filesystem::path> report;
    std::optional<std::filesystem::path> load_report;
};

// Renders as the options say. A failure carries status 1 for options or input that cannot be
// used and 2 for a file that could not be written.
Outcome run_render(const RenderArgs& args);

}  // namespace korvane
