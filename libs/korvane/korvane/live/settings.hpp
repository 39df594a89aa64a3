#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The settings file: the user's last choices as one small JSON object of string members (plus
// "version": 1), read and rewritten whole on every call so that nothing is cached and members
// other programs or versions wrote survive. The window's thread calls these on user actions and
// at start-up; both block on the file and allocate.
namespace korvane::live {

// The largest settings file read: the program keeps a dozen short members and a velocity curve
// per MIDI input there, a few kB. A larger file is no settings file of ours; it is refused from
// its size, unread, and left as it is.
inline constexpr std::uintmax_t LARGEST_SETTINGS = 1u << 20;

// Where the App's diagnostic lines go: one line, line feed included. The default is standard error.
using ErrSink = std::function<void(std::string_view)>;
void to_stderr(std::string_view line);

// The key's value when the file holds it as a non-empty string; nothing otherwise (no file, no
// access, not UTF-8, not JSON, not an object, missing, another type, empty).
std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key);

// Why the file at `path` can never be a settings file (it is a folder, not a regular file, or
// larger than a settings file can be), in plain words; nothing when it may be one (it is a
// regular file, is missing, or failed to open for a reason that may pass).
std::optional<std::string> unusable_settings(const std::filesystem::path& path);

// What a write of one key did beyond setting it.
struct SettingWrite {
    // Where a file that held no settings object was kept before the new one took its place.
    std::optional<std::filesystem::path> set_aside;
    // Why the key could not be kept (the system's words); the file on disk is then unchanged.
    std::optional<std::string> error;
};

// Sets `key` to the string `value` and rewrites the file atomically, sorted and indented by two
// spaces, with "version" made a positive integer. A missing file starts from an empty object. A
// file whose content is not a JSON object starts from one too, but is first given a name of its
// own beside it (`unreadable_name`), so that what the user kept there is never lost to a
// rewrite; an empty file holds nothing to keep. A file that exists but cannot be read, or is no
// regular file of a settings file's size, is left alone, so a passing fault never wipes the
// user's choices and nothing is written through a device or a FIFO. Nothing is printed: the
// caller reports.
SettingWrite keep_setting(const std::filesystem::path& path, std::string_view key, std::string_view value);

// The name an unreadable settings file is kept under: "{name}.unreadable-{YYYY-MM-DD}" of the
// local date, with "-2", "-3" … after it when `n` is 2, 3 ….
std::filesystem::path unreadable_name(const std::filesystem::path& path, std::chrono::system_clock::time_point when,
                                      unsigned n);

}  // namespace korvane::live
