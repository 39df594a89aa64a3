#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "korvane_core/midi/event.hpp"

namespace korvane {

// Checks made before a render starts, so that a long render is never thrown away for a file it
// could not write and a song too long to hold never starts. Called by the render command on its
// own thread; they read file metadata and allocate only their texts.

// Why `target` cannot be written, in the words a failed write would give ("No such file or
// directory (os error 2)", "it is the input file"), or nothing when it looks writable: its folder
// exists and is a folder, it is not a folder itself, and it is not the file at `input` (links
// followed). Permissions are left for the write itself to report.
std::optional<std::string> unwritable(const std::filesystem::path& target, const std::filesystem::path& input);

// The longest song the render command takes, in seconds: past it the take would not fit in memory.
inline constexpr double LONGEST_SONG_SECONDS = 4.0 * 3600.0;

// "{input}: the song lasts {H:MM:SS} (longer than 4 hours)" when the last event lies past
// LONGEST_SONG_SECONDS; else nothing.
std::optional<std::string> too_long(std::span<const korvane_core::midi::Event> events, std::string_view input);

}  // namespace korvane
