#include "korvane_base/output_place.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string_view>
#include <utility>

#include "korvane_base/shared_links.hpp"

namespace korvane_base {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows for one lookup.
constexpr int MOST_LINKS = 40;

bool digits(std::string_view s) {
    return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `number` is a thread of this process, the first thread included: every thread shows
// the one descriptor table, under /proc/N/fd and /proc/PID/task/N/fd alike.
bool own_thread(std::string_view number) {
    if (!digits(number)) return false;
    struct stat st{};
    return ::stat(("/proc/self/task/" + std::string(number)).c_str(), &st) == 0;
}

// Whether `real`, a path without links, is where the kernel shows this process's descriptors:
// "/proc/N/fd" or "/proc/N/task/M/fd" for the process or any of its threads.
bool own_descriptor_folder(std::string_view real) {
    if (!real.starts_with("/proc/") || !real.ends_with("/fd") || real.size() < 10) return false;
    real = real.substr(6, real.size() - 9);
    const auto task = real.find("/task/");
    if (task == std::string_view::npos) return own_thread(real);
    return own_thread(real.substr(0, task)) && own_thread(real.substr(task + 6));
}

// Whether `folder` is where the kernel shows this process's descriptors: /proc/self/fd and the
// links to it (/dev/fd), also by the number of the process or of any of its threads.
bool descriptor_folder(const fs::path& folder) {
    const std::string text = folder.lexically_normal().string();
    if (text == "/proc/self/fd" || text == "/proc/thread-self/fd" || text == "/dev/fd") return true;
    char real[PATH_MAX];
    if (::realpath(folder.c_str(), real) == nullptr) return false;
    return own_descriptor_folder(real);
}

// The same for a folder already open: past it a link names an open file, and the descriptor is
// what counts.
bool descriptor_folder(int folder_fd) {
    const std::string self = "/proc/self/fd/" + std::to_string(folder_fd);
    char real[PATH_MAX];
    const ssize_t n = ::readlink(self.c_str(), real, sizeof real);
    return n > 0 && own_descriptor_folder(std::string_view(real, static_cast<std::size_t>(n)));
}

class Fd {
public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// A link's text, or a path's, as the names it walks ("." dropped, ".." kept).
void put_first(std::deque<std::string>& names, std::string_view text) {
    std::deque<std::string> front;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        const std::string_view name = text.substr(at, end - at);
        if (!name.empty() && name != ".") front.emplace_back(name);
        at = end + 1;
    }
    names.insert(names.begin(), front.begin(), front.end());
}

enum class Want { output, folder };

struct Reached {
    HeldFolder folder;  // as a place only (O_PATH)
    std::string name;
    std::optional<struct stat> there;
    int descriptor = -1;
};

std::expected<Reached, int> walk(const fs::path& path, Want want, bool make = false) {
    const std::string& text = path.native();
    if (text.empty()) return std::unexpected(ENOENT);
    std::deque<std::string> rest;
    put_first(rest, text);
    // "out/", "out/." and "/" name a folder, whatever is there: never an output.
    if (want == Want::output && (rest.empty() || rest.back() == ".." || text.back() == '/' || text.ends_with("/.")))
        return std::unexpected(EISDIR);

    Fd at(::open(text.front() == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.get() < 0) return std::unexpected(errno);
    int links = 0, made = 0;
    while (!rest.empty()) {
        const std::string name = std::move(rest.front());
        rest.pop_front();
        const bool last = rest.empty();
        const bool folder = !last || want == Want::folder;
        if (name == "..") {
            if (!folder) return std::unexpected(EISDIR);
            at.reset(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (at.get() < 0) return std::unexpected(errno);
            continue;
        }
        if (folder) {
            // O_NOFOLLOW with O_DIRECTORY opens a folder and fails on a link, which is then
            // looked at below.
            const int fd = ::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                at.reset(fd);
                continue;
            }
            if (errno == ENOENT && make) {
                // Made here, then looked up again as any name: a link another user put there
                // first is met by the rule like any other.
                if (++made > 4096) return std::unexpected(ELOOP);  // taken away again as often as made
                if (::mkdirat(at.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
                rest.push_front(name);
                continue;
            }
            if (errno != ENOTDIR && errno != ELOOP) return std::unexpected(errno);
        }
        struct stat st{};
        if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT && !folder) return Reached{HeldFolder(at.release()), name, std::nullopt, -1};
            return std::unexpected(errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            if (folder) return std::unexpected(ENOTDIR);
            return Reached{HeldFolder(at.release()), name, st, -1};
        }
        if (++links > MOST_LINKS) return std::unexpected(ELOOP);
        struct stat holder{};
        if (::fstat(at.get(), &holder) != 0) return std::unexpected(errno);
        if (planted(st, holder)) {
            if (!last) return std::unexpected(FOLDER_LINK_OF_ANOTHER_USER);
            return std::unexpected(links == 1 ? LINK_OF_ANOTHER_USER : LEADS_TO_LINK_OF_ANOTHER_USER);
        }
        // Past the descriptor folder a link names an open file by a text that may be no path at
        // all ("pipe:[N]"): the descriptor is the output, or the folder it has open is the way on.
        if (digits(name) && descriptor_folder(at.get())) {
            if (!folder) return Reached{HeldFolder(), {}, std::nullopt, std::stoi(name)};
            at.reset(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (at.get() < 0) return std::unexpected(errno);
            continue;
        }
        char buf[PATH_MAX];
        const ssize_t n = ::readlinkat(at.get(), name.c_str(), buf, sizeof buf);
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return std::unexpected(ENOENT);
        const std::string_view link(buf, static_cast<std::size_t>(n));
        if (link.front() == '/') {
            at.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (at.get() < 0) return std::unexpected(errno);
        }
        put_first(rest, link);
        // A link to "." or ".." at the end names a folder.
        if (!folder && (rest.empty() || rest.back() == "..")) return std::unexpected(EISDIR);
    }
    return Reached{HeldFolder(at.release()), {}, std::nullopt, -1};
}

// The folder reached, open for reading so that its listing and flushing work too; where the
// user may only search and write it, as a place.
HeldFolder readable(HeldFolder place) {
    const int fd = ::openat(place.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 ? HeldFolder(fd) : std::move(place);
}

// What another user has at the name in a shared folder, refused: what they planted, and a file
// of theirs, which the user could not replace there unless root (and root would then hand the
// user's output to them).
int refusal(const struct stat& there, const struct stat& folder) {
    const bool is_planted = planted(there, folder);
    if (S_ISFIFO(there.st_mode)) return is_planted ? PIPE_OF_ANOTHER_USER : 0;
    if (S_ISCHR(there.st_mode) || S_ISBLK(there.st_mode)) return is_planted ? DEVICE_OF_ANOTHER_USER : 0;
    if (S_ISSOCK(there.st_mode)) return is_planted ? SOCKET_OF_ANOTHER_USER : 0;
    if (!S_ISREG(there.st_mode) || (folder.st_mode & S_ISVTX) == 0) return 0;
    const uid_t me = ::geteuid();
    const bool kept_from_me = there.st_uid != me && me != 0 && folder.st_uid != me;
    return is_planted || kept_from_me ? FILE_OF_ANOTHER_USER : 0;
}

}  // namespace

HeldFolder::HeldFolder(HeldFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0) ::close(fd_);
}

fs::path HeldFolder::path() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::expected<OutputPlace, int> place_output(const fs::path& path) {
    auto reached = walk(path, Want::output);
    if (!reached) return std::unexpected(reached.error());
    if (reached->descriptor >= 0) return OutputPlace{HeldFolder(), {}, std::nullopt, reached->descriptor};
    if (reached->there) {
        if (S_ISDIR(reached->there->st_mode)) return std::unexpected(EISDIR);
        struct stat folder{};
        if (::fstat(reached->folder.fd(), &folder) != 0) return std::unexpected(errno);
        if (const int refused = refusal(*reached->there, folder); refused != 0) return std::unexpected(refused);
    }
    return OutputPlace{readable(std::move(reached->folder)), std::move(reached->name), reached->there, -1};
}

std::expected<HeldFolder, int> hold_folder(const fs::path& path, Folders folders) {
    auto reached = walk(path, Want::folder, folders == Folders::made);
    if (!reached) return std::unexpected(reached.error());
    return readable(std::move(reached->folder));
}

std::expected<int, int> open_output(const fs::path& path, int flags, mode_t mode) {
    auto place = place_output(path);
    if (!place) return std::unexpected(place.error());
    int fd = -1;
    if (place->descriptor >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(place->descriptor);
        fd = ::open(self.c_str(), (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC);
    } else {
        fd = ::openat(place->folder.fd(), place->name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    }
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

int own_descriptor(const fs::path& path) {
    fs::path at = path;
    for (int hops = 0; hops < MOST_LINKS; ++hops) {
        const std::string name = at.filename().string();
        if (digits(name) && descriptor_folder(at.has_parent_path() ? at.parent_path() : fs::path("."))) return std::stoi(name);
        // Followed by hand rather than by the kernel: past the descriptor folder a link names the
        // open file itself, and the descriptor is what counts.
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
        if (n < 0) return -1;
        const fs::path next(std::string(buf, static_cast<std::size_t>(n)));
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return -1;
}

}  // namespace korvane_base
