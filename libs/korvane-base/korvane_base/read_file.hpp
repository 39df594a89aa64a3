#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace korvane_base {

// The whole content of a file the user named (links followed), or the errno of the step that
// failed. A folder fails with EISDIR rather than reading as empty.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

}  // namespace korvane_base
