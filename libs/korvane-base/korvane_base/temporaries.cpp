#include "korvane_base/temporaries.hpp"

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
#include <cstdint>

#include "korvane_base/read_file.hpp"

namespace korvane_base {
namespace {

constexpr std::string_view kSuffix = ".part";

// Room kept in a file name for the dots, the pid, the count and the suffix.
constexpr std::size_t kTail = 1 + 1 + 10 + 1 + 20 + kSuffix.size();

// A writer creates its temporary after it starts; a process that started this much later than
// the file was last written cannot be its writer. The margin covers the clock's coarse reading of
// a process's start and small steps of the clock.
constexpr long kStartMargin = 60;

std::atomic<std::uint64_t> calls{0};

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// When the process `pid` started, in seconds of the wall clock; nothing when the system does not
// say (no /proc, another user's hidden process).
std::optional<long long> started_at(pid_t pid) {
    const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto boot = read_file("/proc/stat");
    if (!stat || !boot) return std::nullopt;
    // The command name in parentheses may hold blanks; the fields count from after its end.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    // Fields from the state (the third) on; the start time is the 22nd.
    for (int field = 3; field < 22; ++field) {
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        rest.remove_prefix(std::min(rest.find(' '), rest.size()));
    }
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    unsigned long long ticks = 0;
    if (std::from_chars(rest.data(), rest.data() + rest.size(), ticks).ec != std::errc{}) return std::nullopt;
    const auto at = boot->find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    const std::string_view btime = std::string_view(*boot).substr(at + 7);
    long long boot_seconds = 0;
    if (std::from_chars(btime.data(), btime.data() + btime.size(), boot_seconds).ec != std::errc{}) return std::nullopt;
    const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) return std::nullopt;
    return boot_seconds + static_cast<long long>(ticks / static_cast<unsigned long long>(hz));
}

// Whether the writer of a temporary last written at `written` (seconds) may still be at work.
bool may_be_writing(pid_t pid, long long written) {
    // This process's own are left to it: it removes what it does not put in place.
    if (pid == ::getpid()) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
    const auto started = started_at(pid);
    return !started || *started <= written + kStartMargin;
}

}  // namespace

std::string temporary_name(std::string_view name) {
    if (name.size() + kTail > NAME_MAX) {
        std::size_t keep = NAME_MAX - kTail;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name = name.substr(0, keep);
    }
    std::string out;
    out.reserve(name.size() + kTail);
    out += '.';
    out += name;
    out += '.';
    out += std::to_string(::getpid());
    out += '.';
    out += std::to_string(calls.fetch_add(1, std::memory_order_relaxed));
    out += kSuffix;
    return out;
}

std::optional<pid_t> temporary_owner(std::string_view name) {
    if (name.size() < 2 || name.front() != '.' || !name.ends_with(kSuffix)) return std::nullopt;
    name.remove_suffix(kSuffix.size());
    const auto count_dot = name.rfind('.');
    if (count_dot == std::string_view::npos || !all_digits(name.substr(count_dot + 1))) return std::nullopt;
    name = name.substr(0, count_dot);
    const auto pid_dot = name.rfind('.');
    // At least one byte of the target's name between the leading dot and the pid.
    if (pid_dot == std::string_view::npos || pid_dot < 2) return std::nullopt;
    const std::string_view digits = name.substr(pid_dot + 1);
    if (!all_digits(digits)) return std::nullopt;
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc{} || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

void remove_dead_temporaries(int folder_fd, long older_than_seconds) {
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
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const auto pid = temporary_owner(entry->d_name);
        if (!pid) continue;
        struct stat st{};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me)
            continue;
        if (now.tv_sec - st.st_mtim.tv_sec <= older_than_seconds && older_than_seconds > 0) continue;
        if (may_be_writing(*pid, st.st_mtim.tv_sec)) continue;
        ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

void remove_dead_temporaries(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    remove_dead_temporaries(fd);
    ::close(fd);
}

}  // namespace korvane_base
