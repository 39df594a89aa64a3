#include "korvane/video/make/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "korvane_base/atomic_file.hpp"
#include "korvane_base/temporaries.hpp"
#include "korvane_base/utf8.hpp"

namespace korvane::video::make {
namespace {

// Blanks become underscores; letters, digits, "-" and "_" stay; the rest goes.
std::string name_part(std::string_view title) {
    std::string out;
    while (!title.empty()) {
        const auto step = korvane_base::next_utf8(title);
        const auto c = static_cast<UChar32>(step.code_point);
        const bool valid = step.kind == korvane_base::Utf8Step::Kind::Valid;
        if (c == ' ') out += '_';
        else if (c == '-' || c == '_' || (valid && (u_isalpha(c) || u_isdigit(c)))) out.append(title.substr(0, step.length));
        title.remove_prefix(step.length);
    }
    return out.empty() ? "video" : out;
}

// "{name}_{date}": every candidate name of a title starts so.
std::string base_of(std::string_view title) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return fmt::format("{}_{:04}-{:02}-{:02}", name_part(title), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The n-th candidate: the base alone first, then "_2", "_3" and so on.
std::filesystem::path candidate(const std::filesystem::path& folder, const std::string& base, unsigned n) {
    return folder / (n < 2 ? base + ".mp4" : fmt::format("{}_{}.mp4", base, n));
}

bool present(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// A temporary for `final` beside it, under a name of its own.
std::filesystem::path temporary_for(const std::filesystem::path& final) {
    return final.parent_path() / korvane_base::temporary_name(final.filename().string());
}

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `name` is "{something}_{YYYY-MM-DD}[_{n}].mp4.part" or the same with ".part2".
bool temporary_name(std::string_view name) {
    for (std::string_view end : {".mp4.part", ".mp4.part2"}) {
        if (!name.ends_with(end)) continue;
        std::string_view stem = name.substr(0, name.size() - end.size());
        if (const auto us = stem.rfind('_'); us != std::string_view::npos && digits(stem.substr(us + 1)) &&
                                             stem.size() - us - 1 != 10)
            stem = stem.substr(0, us);  // a "_2" after the date
        if (stem.size() < 12) continue;
        const std::string_view date = stem.substr(stem.size() - 10);
        if (stem[stem.size() - 11] == '_' && digits(date.substr(0, 4)) && date[4] == '-' && digits(date.substr(5, 2)) &&
            date[7] == '-' && digits(date.substr(8, 2)))
            return true;
    }
    return false;
}

}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::filesystem::path unused(const std::filesystem::path& folder, std::string_view title) {
    const std::string base = base_of(title);
    unsigned n = 1;
    while (present(candidate(folder, base, n))) ++n;
    return candidate(folder, base, n);
}

std::expected<Names, int> reserve(const std::filesystem::path& folder, std::string_view title) {
    Names names;
    names.final = unused(folder, title);
    // A killed writer whose pid came round again may have left a name this one would make.
    for (int attempt = 0; attempt < 64; ++attempt) {
        names.part = temporary_for(names.final);
        auto guard = Unfinished::make_new(names.part);
        if (guard) {
            names.part_guard = std::move(*guard);
            names.part2 = temporary_for(names.final);
            return names;
        }
        if (guard.error() != EEXIST) return std::unexpected(guard.error());
    }
    return std::unexpected(EEXIST);
}

Unfinished::Unfinished(std::filesystem::path path) : path_(std::move(path)) {
    const std::filesystem::path folder = path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
    folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ >= 0) slot_ = korvane_base::list_open_temporary(folder_fd_, path_.filename().string());
}

Unfinished::~Unfinished() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
    // Off the list only once it is gone: a signal in between finds it listed and removes it.
    drop();
}

void Unfinished::drop() noexcept {
    korvane_base::unlist_open_temporary(std::exchange(slot_, -1));
    if (folder_fd_ >= 0) ::close(std::exchange(folder_fd_, -1));
}

std::expected<std::unique_ptr<Unfinished>, int> Unfinished::make_new(const std::filesystem::path& path) {
    auto guard = std::make_unique<Unfinished>(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        // Not ours: off the list, and the name is forgotten so that nothing removes it.
        guard->drop();
        guard->path_.clear();
        return std::unexpected(error);
    }
    ::close(fd);
    return guard;
}

void sweep(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
    korvane_base::remove_dead_temporaries(folder);
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!temporary_name(name)) continue;
        struct stat st{};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const auto age = now_s - static_cast<std::int64_t>(st.st_mtim.tv_sec);
        if (age < 121) continue;  // young, or dated in the future
        std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace korvane::video::make
