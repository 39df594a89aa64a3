#pragma once
#include <optional>
#include <string_view>

// The forms of a preset id, the one text that names every preset the programs can open:
// "builtin:NAME" and "set:N" (or "set:" and a built-in preset's name) name presets built into the
// program; "file:PATH", and any other text taken as a bare path, name a preset file. Pure; any
// thread.
namespace korvane {

inline constexpr std::string_view BUILTIN_PRESET = "builtin:";
inline constexpr std::string_view SET_PRESET = "set:";
inline constexpr std::string_view FILE_PRESET = "file:";

// The path of the preset file an id names, or nothing for a preset built into the program.
constexpr std::optional<std::string_view> preset_file_of(std::string_view id) noexcept {
    if (id.starts_with(BUILTIN_PRESET) || id.starts_with(SET_PRESET)) return std::nullopt;
    return id.starts_with(FILE_PRESET) ? id.substr(FILE_PRESET.size()) : id;
}

}  // namespace korvane
