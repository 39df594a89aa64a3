#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "korvane/cli/render.hpp"

// The readers of a band render's values, run while the command line is parsed (main thread).
// Each refusal is one sentence that shows the text as typed in double quotes.
namespace korvane {

// "CH=DB=FILE": channel 1 to 16, a level from -60 to +12 dB, the part's file (further '='
// belong to it).
std::expected<BandPart, std::string> band_part(std::string_view text);

// A band level in dB, surrounding white space ignored: a 32-bit float from -60 to 12.
std::expected<float, std::string> band_level_db(std::string_view text);

// "CH=NAME": the preset of the part on channel CH; NAME may be empty.
std::expected<PartPreset, std::string> part_preset(std::string_view text);

}  // namespace korvane
