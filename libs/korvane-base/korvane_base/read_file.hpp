#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace korvane_base {

// The whole content of a file the program itself knows (links followed), or the errno of the
// step that failed. A folder fails with EISDIR rather than reading as empty. Files the user
// names go through `read_named` instead.
std::expected<std::string, int> read_file(const std::filesystem::path& path);

// The largest MIDI song or part file read by name: far beyond any real one, and small enough to
// hold in memory whole. The small JSON documents the programs keep (presets, the settings, the
// video choices) have bounds of their own that fit them, far below this: a reader builds a tree
// many times the size of its text, so a bound chosen for songs would let a valid document of that
// size cost gigabytes.
inline constexpr std::uintmax_t LARGEST_DOCUMENT = 64u << 20;

// The largest audio file measured or compared: as large as a WAV file can be (its sizes are
// 32-bit), hours of high-resolution stereo. Audio is read in pieces, never whole (but for a FLAC
// stream through a pipe, which its reader may need twice).
inline constexpr std::uintmax_t LARGEST_AUDIO_FILE = 4ull << 30;

// Whether a reader also takes a pipe (a FIFO, `/dev/stdin` on a pipe, a shell's `<(…)`), read
// once as it comes. Only a command line typed by a user asks for it: a name a program keeps or
// receives from another program (a setting, an OSC request) must never hold it waiting on a
// writer, so refusing is the default.
enum class Pipes : bool { refused, read };

// Why a file named from outside was not read.
struct Unread {
    enum class Kind {
        failed,       // the open, stat or read failed: `error` holds its errno
        folder,       // it is a folder
        not_regular,  // a device, a socket, a FIFO unless pipes are read: nothing that ends or comes without waiting
        too_large,    // more bytes than the caller's bound
        empty_pipe,   // a pipe that gave nothing: no program wrote to it (or one wrote nothing and closed it)
    };
    Kind kind = Kind::failed;
    int error = 0;
    // In plain words, to follow the file's name: "it is a folder", "it is not a regular file",
    // "it is larger than 64 MiB" (the caller's bound), "no program wrote to the pipe", or the
    // system's text of a failure ("No such file or directory (os error 2)").
    std::string reason;
};

// A regular file named from outside, open for reading, with its size when it was opened; or,
// when the caller reads pipes, a pipe (size 0, its descriptor not blocking: `read_whole` and the
// audio readers wait for its bytes). Owns its descriptor.
class NamedFile {
public:
    NamedFile(int fd, std::uintmax_t size, bool pipe = false) noexcept : fd_(fd), size_(size), pipe_(pipe) {}
    NamedFile(NamedFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), size_(other.size_), pipe_(other.pipe_) {}
    NamedFile& operator=(NamedFile&& other) noexcept;
    NamedFile(const NamedFile&) = delete;
    NamedFile& operator=(const NamedFile&) = delete;
    ~NamedFile();

    int fd() const noexcept { return fd_; }
    std::uintmax_t size() const noexcept { return size_; }
    bool pipe() const noexcept { return pipe_; }
    // The descriptor, now the caller's to close.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
    std::uintmax_t size_ = 0;
    bool pipe_ = false;
};

// The checked open of `read_named`, for a reader that takes the file in pieces: only a regular
// file of at most `largest` bytes is opened, and with `Pipes::read` a pipe too; a device, a
// socket or a folder (and a FIFO, unless pipes are read) is refused at once, without waiting for
// a writer: a FIFO is opened without waiting either way. Nothing is read. Blocks on the file
// system; allocates nothing but a refusal's text.
std::expected<NamedFile, Unread> open_named(const std::filesystem::path& path, std::uintmax_t largest,
                                            Pipes pipes = Pipes::refused);

// What is left to read of a file `open_named` opened, of at most `largest` bytes in all: a file
// that grows past the bound while it is read is refused. A pipe is read as it comes, waiting for
// its writers and no longer: when no program has it open for writing, it has ended, so a FIFO
// that nobody writes to is read at once as empty, and refused as EMPTY_PIPE (as is a pipe whose
// writers wrote nothing). Blocks on the file; allocates a regular file's size once, a pipe's
// bytes in doubling steps.
std::expected<std::string, Unread> read_whole(NamedFile file, std::uintmax_t largest);

// The whole content of a file named from outside (a command line, a kept setting, a request, a
// folder listing), of at most `largest` bytes: `open_named`, then `read_whole`. Unless `pipes`
// says otherwise only a regular file is read: a FIFO, a device such as /dev/zero or a folder is
// refused at once, without waiting for a writer or reading without end.
std::expected<std::string, Unread> read_named(const std::filesystem::path& path, std::uintmax_t largest,
                                              Pipes pipes = Pipes::refused);

// The same with the reason alone, for a document of at most LARGEST_DOCUMENT bytes unless told.
std::expected<std::string, std::string> read_document(const std::filesystem::path& path,
                                                      std::uintmax_t largest = LARGEST_DOCUMENT,
                                                      Pipes pipes = Pipes::refused);

// The refusal of a pipe that gave nothing, to follow its name.
inline constexpr const char* EMPTY_PIPE = "no program wrote to the pipe";

// A byte count as a bound is named: "64 MiB", "4 GiB", "128 KiB", "50000000 bytes".
std::string bytes_text(std::uintmax_t bytes);

}  // namespace korvane_base
