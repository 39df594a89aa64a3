#include "korvane/cli/render_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "korvane_base/atomic_file.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/os_error.hpp"
#include "korvane_base/quoted_text.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Where a write to `path` lands: the writers follow a symbolic link at the name, also one that
// dangles (the new file is made where it points), so the comparison must too.
fs::path landing(fs::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
        if (n < 0) break;
        const fs::path next(std::string(buf, static_cast<std::size_t>(n)));
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    std::error_code ec;
    fs::path whole = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path, ec).lexically_normal() : whole.lexically_normal();
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (landing(a) == landing(b)) return true;
    struct stat sa{}, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A character device (/dev/null, a terminal) keeps nothing that a second write could cost: it
// takes one output after another, by any name, also through one of the process's descriptors.
bool sink(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

std::optional<std::string> clash(std::span<const FileUse> uses) {
    for (std::size_t i = 1; i < uses.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if ((uses[k].output || uses[i].output) && same_file(uses[k].path, uses[i].path) && !sink(uses[i].path)) {
                return fmt::format("{} and {} are one file: {}", uses[k].use, uses[i].use,
                                   korvane_base::quoted_text(uses[i].path.native()));
            }
        }
    }
    return std::nullopt;
}

PipeHold::~PipeHold() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> unwritable(const fs::path& target, std::vector<PipeHold>& holds) {
    // Reached as the write reaches it, so what another user planted on the way is refused before
    // anything is opened, and a pipe is opened where the walk found it.
    const auto place = korvane_base::place_output(target);
    if (!place) return korvane_base::os_error_text(place.error());
    std::optional<int> fifo;
    if (place->descriptor >= 0) {
        struct stat st{};
        if (::fstat(place->descriptor, &st) == 0 && S_ISFIFO(st.st_mode)) {
            const std::string self = "/proc/self/fd/" + std::to_string(place->descriptor);
            fifo = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        }
    } else if (place->there && S_ISFIFO(place->there->st_mode)) {
        fifo = ::openat(place->folder.fd(), place->name.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } else if (place->there && !S_ISREG(place->there->st_mode)) {
        return std::nullopt;  // a device is written in place and left untouched until then
    }
    if (fifo) {
        if (*fifo < 0) return korvane_base::os_error_text(errno == ENXIO ? EPIPE : errno);  // ENXIO: no reader
        holds.emplace_back(*fifo);
        return std::nullopt;
    }
    // The same temporary the write will make, dropped uncommitted: it is removed again and the
    // target is untouched.
    if (auto tried = korvane_base::AtomicFile::create(target); !tried) return korvane_base::os_error_text(tried.error());
    return std::nullopt;
}

std::optional<std::string> too_long(std::span<const korvane_core::midi::Event> events, std::string_view input) {
    const double last = events.empty() ? 0.0 : events.back().time;
    if (!(last > LONGEST_SONG_SECONDS)) return std::nullopt;
    const auto seconds = korvane_base::saturating_cast<std::uint64_t>(std::floor(last));
    return fmt::format("{}: the song lasts {}:{:02}:{:02} (longer than 4 hours)", input, seconds / 3600, seconds / 60 % 60,
                       seconds % 60);
}

}  // namespace korvane
