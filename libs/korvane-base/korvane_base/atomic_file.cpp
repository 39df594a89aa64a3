#include "korvane_base/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace korvane_base {
namespace {

std::atomic<std::uint64_t> temp_count{0};
constexpr std::string_view kTempSuffix = ".part";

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

int list_open(int folder_fd, const std::string& name) noexcept {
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

void unlist(int slot) noexcept {
    if (slot < 0) return;
    int expected = READY;
    // A handler that claimed it removes the file; the slot then stays taken, as the program ends.
    open_slots[slot].state.compare_exchange_strong(expected, FREE, std::memory_order_acq_rel);
}

// The file a path finally names: symbolic links followed, also a last one that dangles (the new
// file is then made where it points). Relative link texts count from the link's folder.
std::expected<std::filesystem::path, int> follow_links(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINVAL || errno == ENOENT) return path;  // not a link, or nothing there yet
            return std::unexpected(errno);
        }
        const std::filesystem::path next(std::string(buf, static_cast<std::size_t>(n)));
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return std::unexpected(ELOOP);
}

// The writer's pid of a temporary "<name>.<pid>.<n>.part", or nothing for any other name.
std::optional<pid_t> temporary_owner(std::string_view name) {
    if (!name.ends_with(kTempSuffix)) return std::nullopt;
    name.remove_suffix(kTempSuffix.size());
    const auto count_dot = name.rfind('.');
    if (count_dot == std::string_view::npos || count_dot + 1 == name.size()) return std::nullopt;
    for (char c : name.substr(count_dot + 1))
        if (c < '0' || c > '9') return std::nullopt;
    name = name.substr(0, count_dot);
    const auto pid_dot = name.rfind('.');
    if (pid_dot == std::string_view::npos || pid_dot == 0) return std::nullopt;
    const std::string_view digits = name.substr(pid_dot + 1);
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc{} || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Removes the temporaries "<name>.<pid>.<n>.part" in the open folder whose writers no longer run.
void remove_dead_writers_temporaries(int folder_fd, std::string_view name) {
    const int fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view found = entry->d_name;
        if (!found.starts_with(name) || found.size() <= name.size() || found[name.size()] != '.') continue;
        const auto pid = temporary_owner(found);
        // The owner's pid must be the text right after the name, not a dot inside a longer name.
        if (!pid || found.find('.', name.size() + 1) != name.size() + 1 + std::to_string(*pid).size()) continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;  // its writer may still be at work
        struct stat st{};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

AtomicFile::AtomicFile(int fd, int folder_fd, std::string temp, std::string target)
    : fd_(fd), folder_fd_(folder_fd), temp_(std::move(temp)), target_(std::move(target)) {
    if (!temp_.empty() && folder_fd_ >= 0) slot_ = list_open(folder_fd_, temp_);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_fd_(std::exchange(other.folder_fd_, -1)),
      slot_(std::exchange(other.slot_, -1)),
      temp_(std::move(other.temp_)),
      target_(std::move(other.target_)) {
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
    unlist(std::exchange(slot_, -1));
}

std::expected<AtomicFile, int> AtomicFile::create_in(int folder_fd, const std::string& name, mode_t mode) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::unexpected(EINVAL);
    const int folder = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (folder < 0) return std::unexpected(errno);
    // A killed writer whose pid came round again may have left our first choice of name.
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string temp = name + "." + std::to_string(::getpid()) + "." +
                           std::to_string(temp_count.fetch_add(1)) + std::string(kTempSuffix);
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

std::expected<AtomicFile, int> AtomicFile::create(const std::filesystem::path& target, mode_t mode) {
    const auto real = follow_links(target);
    if (!real) return std::unexpected(real.error());

    struct stat st{};
    const bool exists = ::stat(real->c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return std::unexpected(errno);
    if (exists && S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or socket is a destination, not a file to replace.
        const int fd = ::open(real->c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return std::unexpected(errno);
        return AtomicFile(fd, -1, {}, real->string());
    }
    if (exists && ::access(real->c_str(), W_OK) != 0) return std::unexpected(errno);

    const std::filesystem::path parent = real->has_parent_path() ? real->parent_path() : ".";
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return std::unexpected(errno);
    remove_dead_writers_temporaries(folder, real->filename().string());
    auto file = create_in(folder, real->filename().string(), mode);
    ::close(folder);
    if (!file) return file;
    if (exists && ::fchmod(file->fd_, st.st_mode & 07777) != 0) return std::unexpected(errno);
    return file;
}

std::expected<void, int> AtomicFile::write(std::span<const std::byte> bytes) {
    if (fd_ < 0) return std::unexpected(EBADF);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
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

std::expected<void, int> AtomicFile::commit() {
    if (fd_ < 0) return std::unexpected(EBADF);
    if (temp_.empty()) {  // in place: a device or pipe has nothing to flush or rename
        const int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) return std::unexpected(errno);
        return {};
    }
    // The data must be on the disk before the name points at it, or a power cut could leave the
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
    if (::renameat(folder_fd_, temp_.c_str(), folder_fd_, target_.c_str()) != 0) {
        const int e = errno;
        discard();
        return std::unexpected(e);
    }
    temp_.clear();
    unlist(std::exchange(slot_, -1));
    // The rename itself lives in the folder: flush it so the new name survives a power cut.
    // The file is in place whatever this answers.
    (void)::fsync(folder_fd_);
    return {};
}

std::expected<void, int> write_atomically(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                          mode_t mode) {
    auto file = AtomicFile::create(target, mode);
    if (!file) return std::unexpected(file.error());
    if (auto ok = file->write(bytes); !ok) return ok;
    return file->commit();
}

void remove_stale_temporaries(int folder_fd, long older_than_seconds) {
    const int fd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    ::rewinddir(dir);  // the duplicate shares the original's reading position
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    while (const dirent* entry = ::readdir(dir)) {
        const auto pid = temporary_owner(entry->d_name);
        if (!pid) continue;
        if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;  // its writer may still be at work
        struct stat st{};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (now.tv_sec - st.st_mtim.tv_sec <= older_than_seconds) continue;
        ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

void remove_open_temporaries() noexcept {
    for (auto& slot : open_slots) {
        int expected = READY;
        if (!slot.state.compare_exchange_strong(expected, CLAIMED, std::memory_order_acquire)) continue;
        ::unlinkat(slot.folder_fd, slot.name, 0);
    }
}

}  // namespace korvane_base
