#pragma once
#include <expected>
#include <string>

// The listing subcommands' output: what the program knows of sounds, as text for people or as
// JSON for scripts. Pure functions of built-in data; main thread; each allocates its text.
namespace korvane::cli {

// The base preset, a blank line, then the current product's built-in presets.
std::string presets_listing(bool json);

// Every knob with its range and default. The JSON form also gives each knob's label, panel,
// hint and value in the default sound, and fails with its text when that sound cannot be made.
std::expected<std::string, std::string> params_listing(bool json);

// The choice lists with their choices (and, as JSON, every knob each choice sets).
std::string selections_listing(bool json);

}  // namespace korvane::cli
