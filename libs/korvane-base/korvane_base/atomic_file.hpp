#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "korvane_base/output_place.hpp"

namespace korvane_base {

// A file written whole or not at all. The bytes go to a hidden temporary ".<name>.<pid>.<n>.part"
// beside the target (`temporary_name`; n counts calls in this process, so two threads never
// share one), created exclusively and never through a link; `commit` flushes it to the disk,
// renames it over the target and flushes the folder, so after a crash or power cut a reader
// finds the old file or the complete new one, never a part. Dropped without a commit, the
// temporary is removed: a failed write leaves the old target whole and nothing beside it. A
// writer killed outright leaves its temporary; `create` and `create_new` clear every such
// temporary in their folder (`remove_dead_temporaries`) before they make their own, so a killed
// writer leaves nothing behind for good once the next one writes there. A program that ends on
// a signal can remove the temporaries still open with `remove_open_temporaries`.
//
// `create` reaches the target's folder folder by folder (`place_output`), so another user's link
// in a shared folder, anywhere on the path, and a pipe, device, socket or file another user has
// at the name there, are refused (shared_links.hpp) before anything is opened; the temporary is
// made and renamed within the folder reached. It then treats the target as a plain write would:
// a folder fails with EISDIR; a device, FIFO or socket is written in place (a pipe's reader gets
// the bytes; /dev/null stays a device), never through a link at the name itself; a symbolic
// link leads to the file it names, which is replaced while the link stays; a file the user may
// not write fails with EACCES. A replaced file keeps its owner, group and permission bits as far as the
// user may give them back (root all of them; another user the bits, and the group where they
// belong to it); the set-user and set-group bits stay only with their owner and group.
//
// A name of one of this process's own descriptors (/dev/stdout, /dev/stderr, /dev/stdin,
// /dev/fd/N, /proc/self/fd/N, or a link to one) is that descriptor, not the file it has open: the
// bytes go out through it as the shell set it up, so a file opened for appending is appended to,
// one opened for writing is written from where its writers got to (what the shell wrote before
// and after stays), and nothing is renamed or made beside it. A pipe there is opened anew through
// the descriptor folder, as any pipe is (below), so the shell's own end keeps its flags. A descriptor that is
// not open, or open only for reading, fails with EBADF.
//
// Nothing written in place waits without end on its own: a named pipe that no program reads
// fails at once with EPIPE, as a write does once the reader has gone (in a program that ignores
// SIGPIPE, as ours do; the pipe behind /dev/stdout opens without a reader and its first write
// tells). A full pipe is waited on in steps of 100 ms in which `stop`, when given, is looked at:
// once it is set, the write gives up with ECANCELED. Without `stop` the write waits as long as
// the reader lets it, as a blocking write would, and a signal still ends the program.
// `create_in` is for folders that must not be steered: it works relative to an open folder,
// follows no link at the name and replaces whatever is there by the rename.
// Creates no folder. Errors are errno values of the step that failed. One writer per object;
// blocking file calls, so never on the audio thread.
class AtomicFile {
public:
    // `mode` is for a new file, less the umask (0666 for the user's files, 0600 for caches).
    // `stop`, when given, must outlive the file.
    static std::expected<AtomicFile, int> create(const std::filesystem::path& target, mode_t mode = 0666,
                                                 const std::atomic<bool>* stop = nullptr);

    // `folder_fd` is an open folder (kept by a duplicate); `name` a single path component.
    // Clears nothing: the caller tidies the folder as it sees fit.
    static std::expected<AtomicFile, int> create_in(int folder_fd, const std::string& name, mode_t mode = 0666);

    // For a file that takes the first free name of several when it is done (numbered takes,
    // renders): the temporary is named after `name`, and `commit_new` places it. The folder is
    // reached as `create` reaches a target's (`hold_folder`).
    static std::expected<AtomicFile, int> create_new(const std::filesystem::path& folder, const std::string& name,
                                                     mode_t mode = 0666);

    AtomicFile(AtomicFile&& other) noexcept;
    AtomicFile& operator=(AtomicFile&&) = delete;
    AtomicFile(const AtomicFile&) = delete;
    ~AtomicFile();

    // Appends bytes (all of them, or an error).
    std::expected<void, int> write(std::span<const std::byte> bytes);

    // Overwrites bytes already written, from `offset`, without moving where `write` appends: for a
    // header filled in once the rest is known. Only a file renamed into place can: a device or
    // pipe written in place (see `in_place`) gives ESPIPE.
    std::expected<void, int> write_at(std::uint64_t offset, std::span<const std::byte> bytes);

    // Whether the bytes go straight to a device or pipe rather than to a temporary file.
    bool in_place() const noexcept { return temp_.empty(); }

    // Puts the bytes written on the disk and closes the file, leaving `commit` only its rename:
    // files that go in place together are all flushed before the first of them is renamed. On
    // failure the temporary is removed. Nothing to do for a device or pipe written in place.
    std::expected<void, int> flush();

    // Closes the file (flushing it first unless `flush` did) and puts it in the target's place.
    // On failure the temporary is removed.
    std::expected<void, int> commit();

    // Closes the file and gives it the name `name` in its folder, never replacing anything there.
    // EEXIST when the name is taken: the temporary stays, for another name; any other failure
    // removes it. Not for a device or pipe written in place (EBADF).
    std::expected<void, int> commit_new(const std::string& name);

private:
    AtomicFile(int fd, int folder_fd, std::string temp, std::string target);
    static std::expected<AtomicFile, int> open_in_place(int folder, const char* name, int follow, mode_t type,
                                                        const std::filesystem::path& target,
                                                        const std::atomic<bool>* stop);
    static std::expected<AtomicFile, int> at_descriptor(int descriptor, const std::filesystem::path& target,
                                                        const std::atomic<bool>* stop);
    std::expected<void, int> wait_writable() const;
    void discard() noexcept;
    std::expected<void, int> settle();
    void placed();

    int fd_ = -1;
    int folder_fd_ = -1;  // owned; -1 when writing in place
    int slot_ = -1;       // where a signal handler finds the temporary; -1: not listed
    const std::atomic<bool>* stop_ = nullptr;  // looked at while a full pipe is waited on
    std::string temp_;    // names inside the folder; temp_ empty when writing in place
    std::string target_;
    // The replaced file's owner, group and mode, given to the new one once it is written (a write
    // by anyone but root clears the set-user and set-group bits); none for a new file.
    struct Replaced {
        uid_t owner;
        gid_t group;
        mode_t mode;
    };
    std::optional<Replaced> replaced_;
};

// Writes `bytes` as the whole new content of `target` through an AtomicFile.
std::expected<void, int> write_atomically(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                          mode_t mode = 0666);

// Gives the file `from` the name `to` (each relative to its open folder, or AT_FDCWD) without
// ever replacing a file there: the kernel's no-replace rename; where the file system lacks it, a
// hard link then the removal of `from`; where it has no links either, a plain rename after
// checking that `to` is free. 0, EEXIST when `to` is taken, else the errno of the failed step.
int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to);

// Removes the temporaries of this process's AtomicFiles that are neither committed nor dropped
// yet (the first 32 open at once), and those listed by `list_open_temporary`. Async-signal-safe,
// for a handler that is about to end the program on SIGTERM or SIGINT; the writers cannot commit
// afterwards.
void remove_open_temporaries() noexcept;

// Lists a temporary that another writer makes (a video's) for `remove_open_temporaries`: `name`
// in the open folder `folder_fd`, which must stay open until the temporary is unlisted. Gives its
// place in the list, or -1 when the list is full (the temporary is then left to the next writer
// that clears the folder).
int list_open_temporary(int folder_fd, const std::string& name) noexcept;

// Takes a temporary off the list once its writer has renamed or removed it (-1: nothing). A
// handler that took it first has removed it.
void unlist_open_temporary(int slot) noexcept;

}  // namespace korvane_base
