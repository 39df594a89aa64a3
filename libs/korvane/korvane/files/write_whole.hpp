#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>

namespace korvane {

// Writes a kept document (settings, video choices) whole: the folders above it are made, then the
// bytes replace the file atomically, so a reader sees the old file or the new one. The error is
// the errno of the step that failed (korvane_base::os_error_text gives its text); nothing is
// printed. Blocking file calls: callers run it off the audio thread.
std::expected<void, int> write_whole(const std::filesystem::path& path, std::span<const std::byte> bytes);

}  // namespace korvane
