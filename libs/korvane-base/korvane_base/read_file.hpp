#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace korvane_base {

// The whole content of a file the user named (links followed), or the errno of the step that
// failed. A folder fails with EISDIR rather than reading as empty.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

// The largest document (a preset, a part, a song) read by name: far beyond any real one, and
// small enough to hold in memory whole.
inline constexpr std::uintmax_t LARGEST_DOCUMENT = 64u << 20;

// The whole content of a preset or part file named from outside (a kept setting, a command
// line, a request), or the reason it cannot be read: the system's text ("No such file or
// directory (os error 2)"), its text for EISDIR for a folder, "not a regular file" for anything
// else but a regular file, or its text for EFBIG when the file holds more than LARGEST_DOCUMENT
// bytes. Only a regular file is read: a FIFO, a device such as
// /dev/zero or a folder is refused at once, without waiting for a writer or reading without end.
std::expected<std::string, std::string> read_document(const std::filesystem::path& path);

}  // namespace korvane_base
