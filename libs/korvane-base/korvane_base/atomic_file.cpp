#include "korvane_base/atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string_view>
#include <utility>

#include "korvane_base/temporaries.hpp"

namespace korvane_base {
namespace {

// The open temporaries, for a signal handler: each slot holds a duplicate of the folder's
// descriptor (the writer's own, closed only after the slot is given back) and the temporary's
// name. A slot is taken by moving its state from free to filling, published as ready; the
// writer gives it back by moving it from ready to free, and a handler takes it for good by
// moving it from ready to claimed, so neither ever reads a slot the other is changing.
enum SlotState : int { FREE, FILLING, READY, CLAIMED };
struct Slot {
    std::atomic<int> state{FREE};
    int folder_fd = -1;
    char name[NAME_MAX + 1] = {};
};
constexpr int kSlots = 32;
Slot open_slots[kSlots];
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int list_open_temporary(int folder_fd, const std::string& name) noexcept {
    if (name.size() > NAME_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = FREE;
        if (!open_slots[i].state.compare_exchange_strong(expected, FILLING, std::memory_order_acquire)) continue;
        open_slots[i].folder_fd = folder_fd;
        name.copy(open_slots[i].name, name.size());
        open_slots[i].name[name.size()] = '\0';
        open_slots[i].state.store(READY, std::memory_order_release);
        return i;
    }
    return -1;  // more writers at once than slots: a later writer clears this one if it is killed
}

void unlist_open_temporary(int slot) noexcept {
    if (slot < 0) return;
    int expected = READY;
    // A handler that claimed it removes the file; the slot then stays taken, as the program ends.
    open_slots[slot].state.compare_exchange_strong(expected, FREE, std::memory_order_acq_rel);
}

namespace {

// Gives the written file, open as `fd`, the owner, group and bits of the file it replaces, as far
// as the user may: root gives all three, another user the group where they belong to it (the
// kernel decides), and the bits. A change of owner or group clears the set-user and set-group
// bits, so the bits go last, and those two only with the owner or group they belong to: never on
// a file whose owner or group the writer chose.
int give_back(int fd, uid_t owner, gid_t group, mode_t mode) {
    struct stat now{};
    if (::fstat(fd, &now) != 0) return errno;
    if (now.st_uid != owner || now.st_gid != group) {
        if (::fchown(fd, owner, group) != 0 && now.st_gid != group) (void)::fchown(fd, static_cast<uid_t>(-1), group);
        if (::fstat(fd, &now) != 0) return errno;
    }
    mode_t bits = mode & 07777;
    if (now.st_uid != owner) bits &= static_cast<mode_t>(~S_ISUID);
    if (now.st_gid != group) bits &= static_cast<mode_t>(~S_ISGID);
    return ::fchmod(fd, bits) == 0 ? 0 : errno;
}

}  // namespace

AtomicFile::AtomicFile(int fd, int folder_fd, std::string temp, std::string target)
    : fd_(fd), folder_fd_(folder_fd), temp_(std::move(temp)), target_(std::move(target)) {
    if (!temp_.empty() && folder_fd_ >= 0) slot_ = list_open_temporary(folder_fd_, temp_);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_fd_(std::exchange(other.folder_fd_, -1)),
      slot_(std::exchange(other.slot_, -1)),
      stop_(other.stop_),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      replaced_(other.replaced_) {
    other.temp_.clear();
}

AtomicFile::~AtomicFile() {
    discard();
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty() && folder_fd_ >= 0) ::unlinkat(folder_fd_, temp_.c_str(), 0);
    temp_.clear();
    unlist_open_temporary(std::exchange(slot_, -1));
}

std::expected<AtomicFile, int> AtomicFile::create_in(int folder_fd, const std::string& name, mode_t mode) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(EINVAL);
    const int folder = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (folder < 0) return std::unexpected(errno);
    // A killed writer whose pid came round again may have left our first choice of name.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string temp = temporary_name(name);
        const int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return AtomicFile(fd, folder, std::move(temp), name);
        if (errno != EEXIST) {
            const int e = errno;
            ::close(folder);
            return std::unexpected(e);
        }
    }
    ::close(folder);
    return std::unexpected(EEXIST);
}

std::expected<AtomicFile, int> AtomicFile::open_in_place(int folder, const char* name, int follow, mode_t type,
                                                         const std::filesystem::path& target,
                                                         const std::atomic<bool>* stop) {
    // Without waiting, so a pipe nobody reads is told at once instead of holding the program
    // until a reader comes.
    const int fd = ::openat(folder, name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow);
    if (fd < 0) {
        if (errno == ENXIO && S_ISFIFO(type)) return std::unexpected(EPIPE);  // no reader
        return std::unexpected(errno);
    }
    AtomicFile file(fd, -1, {}, target.string());
    file.stop_ = stop;
    return file;
}

std::expected<AtomicFile, int> AtomicFile::at_descriptor(int descriptor, const std::filesystem::path& target,
                                                         const std::atomic<bool>* stop) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0) return std::unexpected(errno);  // not open
    if ((flags & O_ACCMODE) == O_RDONLY) return std::unexpected(EBADF);
    struct stat st{};
    if (::fstat(descriptor, &st) != 0) return std::unexpected(errno);
    // A pipe opened anew through the descriptor folder is the same stream, in order; ours can
    // then wait in steps that a stop ends, without changing the flags of the end the shell and
    // its other programs share.
    if (S_ISFIFO(st.st_mode)) {
        const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
        return open_in_place(AT_FDCWD, self.c_str(), 0, st.st_mode, target, stop);
    }
    // Anything else is written through a copy of the descriptor itself: it shares the position
    // and the append mode the shell opened it with, which opening the name again would lose.
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errno);
    AtomicFile file(fd, -1, {}, target.string());
    file.stop_ = stop;
    return file;
}

std::expected<AtomicFile, int> AtomicFile::create(const std::filesystem::path& target, mode_t mode,
                                                 const std::atomic<bool>* stop) {
    // Reached folder by folder, with the links of other users in shared folders refused on the
    // way; from here on every call is relative to the folder reached.
    auto place = place_output(target);
    if (!place) return std::unexpected(place.error());
    if (place->descriptor >= 0) return at_descriptor(place->descriptor, target, stop);
    const int folder = place->folder.fd();
    const char* name = place->name.c_str();
    // A device, FIFO or socket is a destination, not a file to replace.
    const auto& there = place->there;
    if (there && !S_ISREG(there->st_mode)) return open_in_place(folder, name, O_NOFOLLOW, there->st_mode, target, stop);
    if (there && ::faccessat(folder, name, W_OK, 0) != 0) return std::unexpected(errno);

    remove_dead_temporaries(folder);
    // A replacement is the user's alone until it is written and takes the old file's owner and
    // bits: no one may open it meanwhile and keep reading what is written later.
    auto file = create_in(folder, place->name, there ? 0600 : mode);
    if (!file) return file;
    if (there) file->replaced_ = Replaced{there->st_uid, there->st_gid, there->st_mode};
    return file;
}

std::expected<AtomicFile, int> AtomicFile::create_new(const std::filesystem::path& folder, const std::string& name,
                                                     mode_t mode) {
    const auto held = hold_folder(folder);
    if (!held) return std::unexpected(held.error());
    remove_dead_temporaries(held->fd());
    return create_in(held->fd(), name, mode);
}

std::expected<void, int> AtomicFile::write(std::span<const std::byte> bytes) {
    if (fd_ < 0) return std::unexpected(EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {  // a full pipe or a busy device written in place
                if (auto ready = wait_writable(); !ready) return ready;
                continue;
            }
            return std::unexpected(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, int> AtomicFile::wait_writable() const {
    while (true) {
        if (stop_ != nullptr && stop_->load(std::memory_order_acquire)) return std::unexpected(ECANCELED);
        pollfd ready{fd_, POLLOUT, 0};
        const int n = ::poll(&ready, 1, 100);
        if (n < 0 && errno != EINTR) return std::unexpected(errno);
        // Room, or the reader gone: the next write tells which.
        if (n > 0) return {};
    }
}

std::expected<void, int> AtomicFile::write_at(std::uint64_t offset, std::span<const std::byte> bytes) {
    if (fd_ < 0) return std::unexpected(EBADF);
    if (temp_.empty()) return std::unexpected(ESPIPE);
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

std::expected<void, int> AtomicFile::settle() {
    if (fd_ < 0) return {};  // settled by an earlier call that found the name taken
    if (replaced_) {
        if (const int e = give_back(fd_, replaced_->owner, replaced_->group, replaced_->mode); e != 0) {
            discard();
            return std::unexpected(e);
        }
    }
    // The data must be on the disk before a name points at it, or a power cut could leave the
    // new name on an empty file.
    if (::fsync(fd_) != 0) {
        const int e = errno;
        discard();
        return std::unexpected(e);
    }
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        const int e = errno;
        discard();
        return std::unexpected(e);
    }
    return {};
}

void AtomicFile::placed() {
    temp_.clear();
    unlist_open_temporary(std::exchange(slot_, -1));
    // The rename itself lives in the folder: flush it so the new name survives a power cut.
    // The file is in place whatever this answers.
    (void)::fsync(folder_fd_);
}

std::expected<void, int> AtomicFile::flush() {
    if (temp_.empty()) return fd_ < 0 ? std::unexpected(EBADF) : std::expected<void, int>{};
    return settle();
}

std::expected<void, int> AtomicFile::commit() {
    if (temp_.empty()) {  // in place: a device or pipe has nothing to flush or rename
        if (fd_ < 0) return std::unexpected(EBADF);
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(errno);
        return {};
    }
    if (auto settled = settle(); !settled) return settled;
    if (::renameat(folder_fd_, temp_.c_str(), folder_fd_, target_.c_str()) != 0) {
        const int e = errno;
        discard();
        return std::unexpected(e);
    }
    placed();
    return {};
}

std::expected<void, int> AtomicFile::commit_new(const std::string& name) {
    if (temp_.empty() || folder_fd_ < 0) return std::unexpected(EBADF);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::unexpected(EINVAL);
    if (auto settled = settle(); !settled) return settled;
    if (const int e = rename_without_replacing(folder_fd_, temp_.c_str(), folder_fd_, name.c_str()); e != 0) {
        if (e != EEXIST) discard();
        return std::unexpected(e);
    }
    placed();
    return {};
}

int rename_without_replacing(int from_folder, const char* from, int to_folder, const char* to) {
    if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // A file system without the no-replace rename: a hard link never replaces either.
    if (::linkat(from_folder, from, to_folder, to, 0) == 0) {
        ::unlinkat(from_folder, from, 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    // Nor links: the narrow race of a check before the rename is all that is left.
    struct stat st{};
    if (::fstatat(to_folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (::renameat(from_folder, from, to_folder, to) != 0) return errno;
    return 0;
}

std::expected<void, int> write_atomically(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                          mode_t mode) {
    auto file = AtomicFile::create(target, mode);
    if (!file) return std::unexpected(file.error());
    if (auto ok = file->write(bytes); !ok) return ok;
    return file->commit();
}

void remove_open_temporaries() noexcept {
    for (auto& slot : open_slots) {
        int expected = READY;
        if (!slot.state.compare_exchange_strong(expected, CLAIMED, std::memory_order_acquire)) continue;
        ::unlinkat(slot.folder_fd, slot.name, 0);
    }
}

}  // namespace korvane_base
