#include "korvane_base/cache_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "korvane_base/atomic_file.hpp"
#include "korvane_base/env.hpp"

namespace korvane_base::cache_files {
namespace {

bool make_private_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st{};
    // A link or a file in the folder's place is not ours to use.
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> root() {
    std::filesystem::path base;
    if (auto xdg = korvane_base::env::get("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else if (auto home = korvane_base::env::get("HOME"); home && !home->empty()) {
        base = std::filesystem::path(*home) / ".cache";
    } else {
        return std::nullopt;
    }
    auto dir = base / "korvane";
    if (!make_private_folder(dir)) return std::nullopt;
    return dir;
}

std::optional<ProgramFile> program_file() {
    struct stat st{};
    if (::stat("/proc/self/exe", &st) != 0) return std::nullopt;
    // Seconds between 1601-01-01 and 1970-01-01. Unsigned, so that a modification time set far
    // into the past or future wraps like the 64-bit tick count it stands for instead of
    // overflowing.
    constexpr std::uint64_t kEpochGap = 11644473600ULL;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(st.st_mtim.tv_sec) + kEpochGap) * 10000000ULL +
                                static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100;
    return ProgramFile{static_cast<std::uint64_t>(st.st_size), ticks};
}

std::optional<std::string> read_whole(const std::filesystem::path& path, std::size_t max_bytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> content) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return korvane_base::write_atomically(path, std::as_bytes(content), 0600).has_value();
}

}  // namespace korvane_base::cache_files
