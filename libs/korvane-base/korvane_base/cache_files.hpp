#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The per-user cache of measured tables. A kept table is trusted because only its user can put
// one there, so every step keeps that promise: the root and each folder below it must be real
// folders (never links) owned by the effective user and writable by nobody else, or the cache is
// not used at all; no link inside the root is ever followed; only regular files owned by the user
// are read. A caller that gets nothing back measures in memory instead.
// Blocking file calls from any thread but the audio thread; allocates.
namespace korvane_base::cache_files {

// The per-user cache root, $XDG_CACHE_HOME/korvane or $HOME/.cache/korvane, created (mode 0700,
// as is ~/.cache when missing) when absent. Nothing when neither variable is an absolute path,
// the folder cannot be made, or it fails the checks above.
std::optional<std::filesystem::path> root();

// The file name of a kept result named by its key text and by what made it: 16 lowercase hex
// digits of a SipHash-1-3 (keys 0) over the key, a 0xFF byte, the version of the computation
// (64 bits, little-endian), the machine's arithmetic (below) and another 0xFF byte; then
// `extension` (".levels", ".trim", ".bin"). Never the program's build: an update that computes
// the result the same way finds its users' files again, and one that changes it raises the
// version.
std::string kept_name(std::string_view key, std::uint64_t computation, std::string_view arithmetic,
                      std::string_view extension);

// The file name of a kept result named by what it holds: 16 lowercase hex digits of a SipHash-1-3
// (keys 0) over `key`, then `extension`. For results whose key line already holds the settings,
// the rate, the computation's version and the machine's arithmetic.
std::string content_name(std::string_view key, std::string_view extension);

// What, besides its own code, decides the last bits of a kept computation on this machine: the
// FFT library's version, the C library's version (its exp, pow and sin), and the processor
// features by which both choose their code paths. Put in a kept file's key, so that a cache
// folder shared between machines never hands one the other's rounding.
std::string arithmetic();

// A kept file's bytes around its body: `key`, a line feed, the body, then a SipHash-1-3 (keys 0)
// of everything before it, little-endian.
std::vector<std::uint8_t> sealed(std::string_view key, std::span<const std::uint8_t> body);

// The body of a sealed file's content when its key line is `key` and its hash matches.
std::optional<std::string_view> opened(std::string_view content, std::string_view key);

// The whole file at `path` (inside root()), when it is a regular file of the user's at most
// max_bytes long. A pipe or device there is not waited on: it reads as no file.
std::optional<std::string> read_whole(const std::filesystem::path& path, std::size_t max_bytes);

// Writes the file at `path` (inside root()) whole and private (mode 0600) through an AtomicFile,
// creating missing folders below the root (0700). Whatever was at the name is replaced by the
// rename. Temporaries of writers killed more than a minute ago are cleared from the folder
// first. Returns false when anything failed.
bool write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> content);

// Removes the oldest of the user's regular files named "*`extension`" directly in `folder`
// (inside root(); reached without following links) until the rest, newest first, add up to at
// most `budget` bytes; the newest file always stays. For kept results large enough that one per
// setting ever used would fill a disk. Anything that cannot be examined is left alone.
void keep_newest(const std::filesystem::path& folder, std::string_view extension, std::uint64_t budget);

}  // namespace korvane_base::cache_files
