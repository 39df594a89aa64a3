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
// 32-bit), hours of high-resolution stereo. Audio is read in pieces, never whole.
inline constexpr std::uintmax_t LARGEST_AUDIO_FILE = 4ull << 30;

// Why a file named from outside was not read.
struct Unread {
    enum class Kind {
        failed,       // the open, stat or read failed: `error` holds its errno
        folder,       // it is a folder
        not_regular,  // a device, a FIFO, a socket: nothing that ends or comes without waiting
        too_large,    // more bytes than the caller's bound
    };
    Kind kind = Kind::failed;
    int error = 0;
    // In plain words, to follow the file's name: "it is a folder", "it is not a regular file",
    // "it is larger than 64 MiB" (the caller's bound), or the system's text of a failure ("No
    // such file or directory (os error 2)").
    std::string reason;
};

// A regular file named from outside, open for reading, with its size when it was opened. Owns
// its descriptor.
class NamedFile {
public:
    NamedFile(int fd, std::uintmax_t size) noexcept : fd_(fd), size_(size) {}
    NamedFile(NamedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}
    NamedFile& operator=(NamedFile&& other) noexcept;
    NamedFile(const NamedFile&) = delete;
    NamedFile& operator=(const NamedFile&) = delete;
    ~NamedFile();

    int fd() const noexcept { return fd_; }
    std::uintmax_t size() const noexcept { return size_; }
    // The descriptor, now the caller's to close.
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
    std::uintmax_t size_ = 0;
};

// The checked open of `read_named`, for a reader that takes the file in pieces: only a regular
// file of at most `largest` bytes is opened; a FIFO, a device or a folder is refused at once,
// without waiting for a writer. Nothing is read. Blocks on the file system; allocates nothing but
// a refusal's text.
std::expected<NamedFile, Unread> open_named(const std::filesystem::path& path, std::uintmax_t largest);

// The whole content of a file named from outside (a command line, a kept setting, a request, a
// folder listing), of at most `largest` bytes. Only a regular file is read: a FIFO, a device
// such as /dev/zero or a folder is refused at once, without waiting for a writer or reading
// without end, and a file that grows past the bound while it is read is refused too. Blocks on
// the file; allocates the file's size once.
std::expected<std::string, Unread> read_named(const std::filesystem::path& path, std::uintmax_t largest);

// The same with the reason alone, for a document of at most LARGEST_DOCUMENT bytes unless told.
std::expected<std::string, std::string> read_document(const std::filesystem::path& path,
                                                      std::uintmax_t largest = LARGEST_DOCUMENT);

// A byte count as a bound is named: "64 MiB", "4 GiB", "128 KiB", "50000000 bytes".
std::string bytes_text(std::uintmax_t bytes);

}  // namespace korvane_base
