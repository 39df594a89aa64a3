#pragma once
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

// Where a failed write is reported: one line, line feed included. The default is standard error.
using ErrSink = std::function<void(std::string_view)>;
void to_stderr(std::string_view line);

// The key's value when the file holds it as a non-empty string; nothing otherwise (no file, no
// access, not UTF-8, not JSON, not an object, missing, another type, empty).
std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key);

// Sets `key` to the string `value` and rewrites the file atomically, sorted and indented by two
// spaces, with "version" made a positive integer. A missing file, or one that is not a JSON
// object, starts from an empty object; a file that exists but cannot be read is left alone, so a
// passing fault never wipes the user's choices. Failures go to `err` as "settings {}: {}".
void keep_setting(const std::filesystem::path& path, std::string_view key, std::string_view value,
                  const ErrSink& err = to_stderr);

}  // namespace korvane::live
