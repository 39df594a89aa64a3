#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

// The files around a video job: the free room on the videos folder's drive, the name a new
// video gets, the guard over a temporary file, and the clearing of temporaries a killed job
// left behind. All on the job's thread.
namespace korvane::video::make {

// Bytes free for this user on the file system holding `path` (statvfs); nothing when the
// system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// A path in `folder` that does not exist yet: the title with blanks turned into underscores and
// only letters, digits, "-" and "_" kept ("video" when nothing is left), an underscore and
// today's local date, then ".mp4"; taken names get "_2", "_3" and so on before the extension.
std::filesystem::path unused(const std::filesystem::path& folder, std::string_view title);

// Owns a temporary file's path and removes the file when it goes, ignoring any failure.
class Unfinished {
public:
    explicit Unfinished(std::filesystem::path path) : path_(std::move(path)) {}
    ~Unfinished();
    Unfinished(const Unfinished&) = delete;
    Unfinished& operator=(const Unfinished&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Removes from `folder` the user's own regular files named as this job names its temporaries
// (ending in ".mp4.part" or ".mp4.part2") that were last written 121 seconds or more before `now`, and
// not in the future. Anything that cannot be listed, read or removed is left alone.
void sweep(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

}  // namespace korvane::video::make
