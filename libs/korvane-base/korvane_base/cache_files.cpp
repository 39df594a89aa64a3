#include "korvane_base/cache_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "korvane_base/atomic_file.hpp"
#include "korvane_base/env.hpp"
#include "korvane_base/siphash.hpp"
#include "korvane_base/temporaries.hpp"
#include "korvane_base/version.hpp"

namespace korvane_base::cache_files {
namespace {

// Temporaries of a writer that died this long ago are surely abandoned.
constexpr long kStaleTemporarySeconds = 60;

// An open descriptor, closed when dropped.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

bool is_private_folder(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// `name` inside `parent`, made (0700) when missing and asked to, opened without following a link
// at it, and only when it is the user's private folder.
OwnedFd open_private_folder(int parent, const std::string& name, bool create) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return OwnedFd{};
    if (create && ::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return OwnedFd{};
    OwnedFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder || !is_private_folder(folder.fd())) return OwnedFd{};
    return folder;
}

struct Root {
    std::filesystem::path path;
    OwnedFd folder;
};

// The folder the root lives in. Links above the root are the user's own layout and are
// followed; only an absolute place counts, since a relative one would put the cache wherever the
// program happens to be started.
std::optional<std::filesystem::path> base_folder() {
    if (auto xdg = korvane_base::env::get("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(*xdg).parent_path(), ec);
        if (::mkdir(xdg->c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
        return std::filesystem::path(*xdg);
    }
    if (auto home = korvane_base::env::get("HOME"); home && !home->empty() && home->front() == '/') {
        auto cache = std::filesystem::path(*home) / ".cache";
        if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
        return cache;
    }
    return std::nullopt;
}

std::optional<Root> open_root() {
    const auto base = base_folder();
    if (!base) return std::nullopt;
    OwnedFd base_fd(::open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base_fd) return std::nullopt;
    OwnedFd folder = open_private_folder(base_fd.fd(), "korvane", true);
    if (!folder) return std::nullopt;
    return Root{*base / "korvane", std::move(folder)};
}

struct Parent {
    OwnedFd folder;
    std::string name;
};

// The folder holding `path`, reached from the root one component at a time so that no link on
// the way is followed. Nothing for a path outside the root.
std::optional<Parent> open_parent(const std::filesystem::path& path, bool create) {
    auto root = open_root();
    if (!root) return std::nullopt;
    const auto relative = path.lexically_normal().lexically_relative(root->path);
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.empty() || parts.front() == "." || parts.front() == "..") return std::nullopt;
    OwnedFd folder = std::move(root->folder);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        folder = open_private_folder(folder.fd(), parts[i], create);
        if (!folder) return std::nullopt;
    }
    if (parts.back() == "." || parts.back() == ".." || parts.back().empty()) return std::nullopt;
    return Parent{std::move(folder), parts.back()};
}

std::string hex_name(std::uint64_t hash, std::string_view extension) {
    std::string name(16, '0');
    for (std::size_t i = 0; i < 16; ++i) name[i] = "0123456789abcdef"[(hash >> (60 - 4 * i)) & 0xF];
    return name + std::string(extension);
}

}  // namespace

std::optional<std::filesystem::path> root() {
    auto r = open_root();
    if (!r) return std::nullopt;
    return r->path;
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

std::optional<std::string> kept_name(std::string_view key, std::string_view extension) {
    const auto program = program_file();
    if (!program) return std::nullopt;
    SipHasher13 h;
    h.write(key);
    h.write_u8(255);
    h.write_u64_le(program->size);
    h.write_u64_le(program->modified_100ns_since_1601);
    h.write(VERSION);
    h.write_u8(255);
    return hex_name(h.finish(), extension);
}

std::string content_name(std::string_view key, std::string_view extension) {
    SipHasher13 h;
    h.write(key);
    return hex_name(h.finish(), extension);
}

std::optional<std::string> read_whole(const std::filesystem::path& path, std::size_t max_bytes) {
    const auto parent = open_parent(path, false);
    if (!parent) return std::nullopt;
    // Non-blocking, so that a planted pipe answers at once instead of waiting for a writer.
    OwnedFd file(::openat(parent->folder.fd(), parent->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat st{};
    if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    std::string out;
    // Room for what the file holds now, so that a large one is not copied as it grows.
    out.reserve(std::min(static_cast<std::size_t>(st.st_size), max_bytes));
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(file.fd(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::nullopt;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> content) {
    const auto parent = open_parent(path, true);
    if (!parent) return false;
    remove_dead_temporaries(parent->folder.fd(), kStaleTemporarySeconds);
    auto file = AtomicFile::create_in(parent->folder.fd(), parent->name, 0600);
    if (!file) return false;
    if (!file->write(std::as_bytes(content))) return false;
    return file->commit().has_value();
}

}  // namespace korvane_base::cache_files
