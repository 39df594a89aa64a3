#include "korvane_base/atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

namespace korvane_base {
namespace {

std::atomic<std::uint64_t> temp_count{0};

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

}  // namespace

AtomicFile::AtomicFile(int fd, std::filesystem::path temp, std::filesystem::path target)
    : fd_(fd), temp_(std::move(temp)), target_(std::move(target)) {}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), target_(std::move(other.target_)) {
    other.temp_.clear();
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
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
        return AtomicFile(fd, {}, *real);
    }
    if (exists && ::access(real->c_str(), W_OK) != 0) return std::unexpected(errno);

    std::filesystem::path temp = *real;
    temp += "." + std::to_string(::getpid()) + "." + std::to_string(temp_count.fetch_add(1)) + ".part";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(errno);
    AtomicFile file(fd, std::move(temp), *real);
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) return std::unexpected(errno);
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

std::expected<void, int> AtomicFile::commit() {
    if (fd_ < 0) return std::unexpected(EBADF);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        const int e = errno;
        discard();
        return std::unexpected(e);
    }
    if (temp_.empty()) return {};
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        discard();
        return std::unexpected(e);
    }
    temp_.clear();
    return {};
}

std::expected<void, int> write_atomically(const std::filesystem::path& target, std::span<const std::byte> bytes,
                                          mode_t mode) {
    auto file = AtomicFile::create(target, mode);
    if (!file) return std::unexpected(file.error());
    if (auto ok = file->write(bytes); !ok) return ok;
    return file->commit();
}

}  // namespace korvane_base
