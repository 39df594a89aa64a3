#pragma once
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>

namespace korvane_base {

// A file written whole or not at all. The bytes go to a temporary "<name>.<pid>.<n>.part" beside
// the target (n counts calls in this process, so two threads never share one), created
// exclusively and never through a link; `commit` renames it over the target, so a reader sees
// the old file or the complete new one, never a part. Dropped without a commit, the temporary is
// removed: a failed write leaves the old target whole and nothing beside it.
//
// The target is checked first, as a plain write would treat it: a folder fails with EISDIR; a
// device, FIFO or socket is written in place (a pipe's reader gets the bytes; /dev/null stays a
// device); a symbolic link leads to the file it names, which is replaced while the link stays; a
// file the user may not write fails with EACCES; a replaced file keeps its permission bits.
// Creates no folder. Errors are errno values of the step that failed. One writer per object;
// blocking file calls, so never on the audio thread.
class AtomicFile {
public:
    // `mode` is for a new file, less the umask (0666 for the user's files, 0600 for caches).
    static std::expected<AtomicFile, int> create(const std::filesystem::path& target, mode_t mode = 0666);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    ~AtomicFile();

    // Appends bytes (all of them, or an error).
    std::expected<void, int> write(std::span<const std::byte> bytes);

    // Closes the file and puts it in the target's place. On failure the temporary is removed.
    std::expected<void, int> commit();

private:
    AtomicFile(int fd, std::filesystem::path temp, std::filesystem::path target);
    void discard() noexcept;

    int fd_ = -1;
    std::filesystem::path temp_;    // empty when writing in place
    std::filesystem::path target_;
};

// Writes `bytes` as the whole new content of `target` through an AtomicFile.
std::expected<void, int> write_atomically(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                          mode_t mode = 0666);

}  // namespace korvane_base
