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

}  // namespace

AtomicFile::AtomicFile(int fd, int folder_fd, std::string temp, std::string target)
    : fd_(fd), folder_fd_(folder_fd), temp_(std::move(temp)), target_(std::move(target)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_fd_(std::exchange(other.folder_fd_, -1)),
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

}  // namespace korvane_base
