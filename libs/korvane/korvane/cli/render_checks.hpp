#pragma once
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "korvane_core/midi/event.hpp"

namespace korvane {

// Checks made before a render starts, so that a long render is never thrown away for a file it
// could not write, never writes over a file it reads or another file it writes, and a song too
// long to hold never starts. Called by the render command on its own thread; they read file
// metadata, create and remove one empty temporary beside each output, and allocate only their
// texts.

// One file the command line names, what it is for ("the input", "the report (--report)"), and
// whether the run writes it.
struct FileUse {
    std::string use;
    std::filesystem::path path;
    bool output = true;
};

// "{use} and {use} are one file: {path}" for the first use that names the same file as an
// earlier one where at least one of the two is written (two inputs may well be one file); else
// nothing. Two names are one file when they lead to the same place once symbolic links are
// followed (also to a file not yet made) and the path is made absolute and normal, or when both
// exist with the same device and inode (hard links, bind mounts, a descriptor such as /dev/stdout
// that has the file open). A character device such as /dev/null is no file that holds data: it
// may take several outputs, by one name or several.
std::optional<std::string> clash(std::span<const FileUse> uses);

// A pipe output opened for writing by the checks and held open until the command ends (see
// `unwritable`).
class PipeHold {
public:
    explicit PipeHold(int fd) noexcept : fd_(fd) {}
    PipeHold(PipeHold&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    PipeHold& operator=(PipeHold&&) = delete;
    PipeHold(const PipeHold&) = delete;
    ~PipeHold();

private:
    int fd_;
};

// Why `target` cannot be written, in the words the write itself would give ("No such file or
// directory (os error 2)", "Permission denied (os error 13)"), or nothing when it can: the
// writer's own temporary is made beside it and removed again, so a folder the user may not
// write is found before the render rather than after it. A device is left untouched (it is
// written in place). A pipe is opened without waiting: one that no program reads is refused now
// ("no program is reading the pipe"), not after the render; one that is read is kept open in
// `holds`, for the caller to keep until its files are written, so that the reader does not take
// the check's letting go for the end of an empty stream.
std::optional<std::string> unwritable(const std::filesystem::path& target, std::vector<PipeHold>& holds);

// The longest song the render command takes, in seconds: past it the take would not fit in memory.
inline constexpr double LONGEST_SONG_SECONDS = 4.0 * 3600.0;

// "{input}: the song lasts {H:MM:SS} (longer than 4 hours)" when the last event lies past
// LONGEST_SONG_SECONDS; else nothing.
std::optional<std::string> too_long(std::span<const korvane_core::midi::Event> events, std::string_view input);

}  // namespace korvane
