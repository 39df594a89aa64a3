#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace korvane_base::cache_files {

// The per-user cache root, $XDG_CACHE_HOME/korvane or ~/.cache/korvane, created (mode 0700) when
// missing. Nothing when neither variable gives a place or the folder cannot be made. Caches live
// here rather than in the shared temporary folder, where another user could plant links or
// forged files.
std::optional<std::filesystem::path> root();

// What identifies the running program's build: its size and last modification time, the time
// as 100 ns intervals since 1601-01-01 UTC. Nothing when the program file cannot be examined.
struct ProgramFile {
    std::uint64_t size = 0;
    std::uint64_t modified_100ns_since_1601 = 0;
};
std::optional<ProgramFile> program_file();

// The whole file, when it can be read and is at most max_bytes long.
std::optional<std::string> read_whole(const std::filesystem::path& path, std::size_t max_bytes);

// Writes the file whole and private (mode 0600) through an AtomicFile, so readers never see half
// a file. Creates missing parent folders. Returns false when anything failed.
bool write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> content);

}  // namespace korvane_base::cache_files
