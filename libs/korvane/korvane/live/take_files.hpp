#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "korvane/live/records.hpp"
#include "korvane_core/loudness/file_level.hpp"

// The files of an ended output recording: a FLAC of the sound, cut, faded and levelled, and its
// MIDI twin of the notes and pedals played, both in the recordings folder under a name made of
// the local date and time and the number of notes. Runs on a take writer's thread, or on the
// window's thread when a take must be saved at once; allocates the joined take and blocks on
// the files.
namespace korvane::live {

// Saves `take` less `cut` frames at its end, at `rate` Hz, in `folder` (made when missing), and
// returns the status line's message, or an error text. The name is never one already taken: a
// name found taken while the file is put in place makes the writer take the next, so two
// writers in one second both keep their files. The twin ends where the sound does: a note or
// pedal still down there is closed at the take's end. `now` names the files (local time).
std::expected<std::string, std::string> save_take(Take take, std::uint64_t cut, double rate,
                                                  const std::filesystem::path& folder,
                                                  korvane_core::loudness::FileLevel level,
                                                  std::chrono::system_clock::time_point now);
std::expected<std::string, std::string> save_take(Take take, std::uint64_t cut, double rate,
                                                  const std::filesystem::path& folder,
                                                  korvane_core::loudness::FileLevel level);

// A recording's name is free when nothing is at the path nor at the path with the extension
// "mid" (a leftover twin takes the name too); a path that cannot be looked at counts as free.
bool unused(const std::filesystem::path& path);

}  // namespace korvane::live
