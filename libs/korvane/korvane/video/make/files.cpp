#include "korvane/video/make/files.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace korvane::video::make {
namespace {

// Blanks become underscores; letters, digits, "-" and "_" stay; the rest goes.
std::string name_part(std::string_view title) {
    std::string out;
    const auto* s = reinterpret_cast<const std::uint8_t*>(title.data());
    const auto n = static_cast<std::int32_t>(std::min<std::size_t>(title.size(), INT32_MAX));
    for (std::int32_t i = 0; i < n;) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(s, i, n, c);
        if (c == ' ') out += '_';
        else if (c == '-' || c == '_' || (c >= 0 && (u_isalpha(c) || u_isdigit(c)))) out.append(title.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
    return out.empty() ? "video" : out;
}

}  // namespace

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::filesystem::path unused(const std::filesystem::path& folder, std::string_view title) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const std::string base =
        fmt::format("{}_{:04}-{:02}-{:02}", name_part(title), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    std::error_code ec;
    auto candidate = folder / (base + ".mp4");
    for (unsigned n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)); ++n)
        candidate = folder / fmt::format("{}_{}.mp4", base, n);
    return candidate;
}

Unfinished::~Unfinished() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

void sweep(const std::filesystem::path& folder, std::chrono::system_clock::time_point now) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".mp4.part") && !name.ends_with(".mp4.part2")) continue;
        struct stat st{};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const auto age = now_s - static_cast<std::int64_t>(st.st_mtim.tv_sec);
        if (age < 121) continue;  // young, or dated in the future
        std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace korvane::video::make
