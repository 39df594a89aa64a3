#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "korvane/files/rename_new.hpp"

// The files around a video job: the free room on the videos folder's drive, the name a new
// video gets, the guard over a temporary file, and the clearing of temporaries a killed job
// left behind. All on the job's thread.
namespace korvane::video::make {

// Bytes free for this user on the file system holding `path` (statvfs); nothing when the
// system cannot tell.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// A path in `folder` that does not exist yet: the title with blanks turned into underscores and
// only letters, digits, "-" and "_" kept ("video" when nothing is left), an underscore and
// today's local date, then ".mp4"; taken names get "_2", "_3" and so on before the extension. A
// name is taken by a file or folder of that name; temporaries take none (two jobs that chose one
// name settle it when they rename, see `make`).
std::filesystem::path unused(const std::filesystem::path& folder, std::string_view title);

// Owns a temporary file's path and removes the file when it goes, ignoring any failure. While it
// lives the temporary is listed for `korvane_base::remove_open_temporaries`, so a program ended
// by a signal (the tool's video at Ctrl+C) removes it too.
class Unfinished {
public:
    explicit Unfinished(std::filesystem::path path);
    ~Unfinished();
    Unfinished(const Unfinished&) = delete;
    Unfinished& operator=(const Unfinished&) = delete;
    const std::filesystem::path& path() const noexcept { return path_; }

    // Makes `path` empty, exclusively and never through a link, guarded (and listed) from before
    // it exists, so no moment of its life is left unguarded. The errno of the failed creation
    // (EEXIST for a name taken: someone else's file, left alone).
    static std::expected<std::unique_ptr<Unfinished>, int> make_new(const std::filesystem::path& path);

private:
    void drop() noexcept;  // off the list without removing anything

    std::filesystem::path path_;
    int folder_fd_ = -1;  // the temporary's folder, held while it is listed
    int slot_ = -1;       // its place in the list; -1: not listed
};

// A new video's names in its folder: the final name, free when it was chosen, and the job's two
// temporaries beside it, hidden and named as every writer names them
// (`korvane_base::temporary_name` of the final name).
struct Names {
    std::filesystem::path final;
    std::filesystem::path part;   // created empty by `reserve`: the job's own
    std::filesystem::path part2;  // where the index move writes
    std::unique_ptr<Unfinished> part_guard;  // removes `part` when the names go
};

// Chooses the video's name as `unused` does and creates its first temporary (`Unfinished::make_new`).
// The error is the errno of the failed creation.
std::expected<Names, int> reserve(const std::filesystem::path& folder, std::string_view title);

// The no-replace rename the files of every job share.
using ::korvane::rename_new;

// Removes from `folder` the temporaries of writers that no longer run
// (`korvane_base::remove_dead_temporaries`), and the user's own regular files named as jobs of
// earlier versions named theirs (a name as `unused` gives it, then ".part" or ".part2") that were
// last written 121 seconds or more before `now`, and not in the future. Anything that cannot be
// listed, read or removed is left alone.
void sweep(const std::filesystem::path& folder, std::chrono::system_clock::time_point now);

}  // namespace korvane::video::make
