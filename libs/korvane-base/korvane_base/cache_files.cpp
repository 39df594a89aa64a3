/*
 * Builds names for kept results, wraps their bytes with a key and a hash, and stores, reads and
 * prunes them below a per-user cache folder. No state is held between calls: each one that takes a
 * path opens the root anew and walks down by descriptor, checking each folder before using it.
 * Naming and sealing do no file work, and the reading and writing calls do not look at the seal,
 * so a caller passes `sealed` bytes to `write_whole` and gives what `read_whole` returns to
 * `opened`.
 */
#include "korvane_base/cache_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fftw3.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "korvane_base/atomic_file.hpp"
#include "korvane_base/env.hpp"
#include "korvane_base/siphash.hpp"
#include "korvane_base/temporaries.hpp"

namespace korvane_base::cache_files {
namespace {

// Temporaries of a writer that died this long ago are surely abandoned.
constexpr long kStaleTemporarySeconds = 60;

// An open descriptor, closed when dropped.
class OwnedFd {
public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    // Swapping hands the old descriptor to the expiring right-hand side, which closes it. In
    // `open_parent` the parent folder therefore stays open until its child has been opened
    // relative to it.
    OwnedFd& operator=(OwnedFd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~OwnedFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// Looks at the open descriptor rather than a name, so the folder checked is the folder used
// afterwards. The mask 022 covers writing by group and others: 0755 passes, 0775 leaves 020 and
// fails.
bool is_private_folder(int fd) {
    struct stat st{};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// `name` inside `parent`, made (0700) when missing and asked to, opened without following a link
// at it, and only when it is the user's private folder.
OwnedFd open_private_folder(int parent, const std::string& name, bool create) {
    // O_NOFOLLOW guards only the last component, so a name with a slash could pass through a link
    // earlier on, and ".." would climb out of the parent.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return OwnedFd{};
    // EEXIST is no failure here: whatever already has the name is judged by the open and the check
    // below.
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
    // An unset, empty or relative value falls through to HOME, but an absolute one whose folder
    // cannot be made ends the search with nothing.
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
    // The root is created here even when `create` is false; that flag governs only the folders
    // below it.
    auto root = open_root();
    if (!root) return std::nullopt;
    // Compares text only, so `path` must be spelled from what `root()` returns. Below a root
    // /h/korvane, /h/korvane/t/x.bin gives the parts "t" and "x.bin"; /h/other gives "..", and the
    // root itself ".", both refused below.
    const auto relative = path.lexically_normal().lexically_relative(root->path);
    std::vector<std::string> parts;
    for (const auto& part : relative) parts.push_back(part.string());
    if (parts.empty() || parts.front() == "." || parts.front() == "..") return std::nullopt;
    OwnedFd folder = std::move(root->folder);
    // Stops before the last part, which is the file's own name. For a file directly in the root
    // the loop does not run and the root's descriptor is handed on.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        folder = open_private_folder(folder.fd(), parts[i], create);
        if (!folder) return std::nullopt;
    }
    if (parts.back() == "." || parts.back() == ".." || parts.back().empty()) return std::nullopt;
    return Parent{std::move(folder), parts.back()};
}

// Takes the highest four bits first (shift 60 down to 0) and keeps leading zeros, so the hash 0x2A
// becomes fourteen zeros and "2a".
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

std::string kept_name(std::string_view key, std::uint64_t computation, std::string_view arithmetic,
                      std::string_view extension) {
    SipHasher13 h;
    h.write(key);
    // Marks where the key ends, since 0xFF occurs in no UTF-8 text. Changing the order or the
    // separators would give every kept result a new name, and files already stored would no longer
    // be found.
    h.write_u8(255);
    h.write_u64_le(computation);
    h.write(arithmetic);
    h.write_u8(255);
    return hex_name(h.finish(), extension);
}

std::string content_name(std::string_view key, std::string_view extension) {
    SipHasher13 h;
    h.write(key);
    return hex_name(h.finish(), extension);
}

std::string arithmetic() {
    __builtin_cpu_init();
    // The features are added in a fixed order, so one machine gives the same text each time, for
    // example ending in "; cpu avx avx2 fma".
    std::string text = std::string(fftw_version) + "; glibc " + ::gnu_get_libc_version() + "; cpu";
    if (__builtin_cpu_supports("avx")) text += " avx";
    if (__builtin_cpu_supports("avx2")) text += " avx2";
    if (__builtin_cpu_supports("fma")) text += " fma";
    if (__builtin_cpu_supports("avx512f")) text += " avx512f";
    return text;
}

std::vector<std::uint8_t> sealed(std::string_view key, std::span<const std::uint8_t> body) {
    static_assert(std::endian::native == std::endian::little, "kept files hold little-endian numbers");
    std::vector<std::uint8_t> out;
    out.reserve(key.size() + 1 + body.size() + sizeof(std::uint64_t));
    out.insert(out.end(), key.begin(), key.end());
    out.push_back('\n');
    out.insert(out.end(), body.begin(), body.end());
    // Hashed before the hash itself is appended, so it covers key, line feed and body. A 10-byte
    // key and a 100-byte body give 111 hashed bytes and 119 in all.
    SipHasher13 h;
    h.write(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
    const std::uint64_t hash = h.finish();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&hash);
    out.insert(out.end(), bytes, bytes + sizeof hash);
    return out;
}

std::optional<std::string_view> opened(std::string_view content, std::string_view key) {
    // Must come first: it keeps the index and the subtraction below within the content. An empty
    // body passes and yields an empty view, which differs from nothing.
    if (content.size() < key.size() + 1 + sizeof(std::uint64_t)) return std::nullopt;
    if (content.substr(0, key.size()) != key || content[key.size()] != '\n') return std::nullopt;
    const std::string_view hashed = content.substr(0, content.size() - sizeof(std::uint64_t));
    std::uint64_t hash = 0;
    std::memcpy(&hash, content.data() + hashed.size(), sizeof hash);
    SipHasher13 h;
    h.write(hashed);
    if (hash != h.finish()) return std::nullopt;
    // A view into `content`, not a copy, so the caller must keep the content alive while using the
    // body.
    return hashed.substr(key.size() + 1);
}

std::optional<std::string> read_whole(const std::filesystem::path& path, std::size_t max_bytes) {
    const auto parent = open_parent(path, false);
    if (!parent) return std::nullopt;
    // Non-blocking, so that a planted pipe answers at once instead of waiting for a writer.
    OwnedFd file(::openat(parent->folder.fd(), parent->name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::nullopt;
    struct stat st{};
    // Asked of the open descriptor, so a file swapped in at the name after the open cannot change
    // the answer.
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
        // The limit is held against the bytes actually read, because the file may have grown since
        // its size was taken. Exactly `max_bytes` is still accepted.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return std::nullopt;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool write_whole(const std::filesystem::path& path, std::span<const std::uint8_t> content) {
    const auto parent = open_parent(path, true);
    if (!parent) return false;
    // `create_in` clears nothing itself, so leftovers are removed here, through the same folder
    // descriptor the new file is then made in.
    remove_dead_temporaries(parent->folder.fd(), kStaleTemporarySeconds);
    auto file = AtomicFile::create_in(parent->folder.fd(), parent->name, 0600);
    if (!file) return false;
    // Returning without a commit drops the temporary and leaves the previous file as it was.
    if (!file->write(std::as_bytes(content))) return false;
    return file->commit().has_value();
}

void keep_newest(const std::filesystem::path& folder, std::string_view extension, std::uint64_t budget) {
    // The folder's parent walked to as for a file in it, then the folder itself the same way.
    const auto parent = open_parent(folder, false);
    if (!parent) return;
    OwnedFd own = open_private_folder(parent->folder.fd(), parent->name, false);
    if (!own) return;
    // `closedir` closes the descriptor its stream was given, while `own` is still needed for the
    // removals afterwards; hence a duplicate. Once `fdopendir` succeeds the stream owns it, and it
    // is released to avoid a second close.
    OwnedFd listed(::dup(own.fd()));
    if (!listed) return;
    DIR* dir = ::fdopendir(listed.fd());
    if (!dir) return;
    (void)listed.release();
    struct Kept {
        std::int64_t seconds, nanoseconds;
        std::uint64_t bytes;
        std::string name;
    };
    std::vector<Kept> files;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // A name that is nothing but the extension is skipped too.
        if (name.size() <= extension.size() || !name.ends_with(extension)) continue;
        struct stat st{};
        // A link is examined as itself, not as its target, and so fails the regular-file test
        // below.
        if (::fstatat(own.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        files.push_back({st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::uint64_t>(st.st_size), std::string(name)});
    }
    ::closedir(dir);
    // Newest first by modification time, so age counts from the last write, not the last read. The
    // name settles equal times and makes the order definite.
    std::sort(files.begin(), files.end(), [](const Kept& a, const Kept& b) {
        return std::tie(a.seconds, a.nanoseconds, a.name) > std::tie(b.seconds, b.nanoseconds, b.name);
    });
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Removed files stay in the sum, so once the budget is passed every older file goes as
        // well, even one that would fit. With a budget of 100 and sizes 60, 50 and 10 the sums are
        // 60, 110 and 120, and only the first stays.
        total += files[i].bytes;
        if (i > 0 && total > budget) (void)::unlinkat(own.fd(), files[i].name.c_str(), 0);
    }
}

}  // namespace korvane_base::cache_files
