#include "korvane/cli/render_checks.hpp"

#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "korvane_base/numeric.hpp"
#include "korvane_base/os_error.hpp"

namespace korvane {

std::optional<std::string> unwritable(const std::filesystem::path& target, const std::filesystem::path& input) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const fs::file_status folder = fs::status(parent, ec);
    if (!fs::exists(folder)) return korvane_base::os_error_text(ENOENT);
    if (!fs::is_directory(folder)) return korvane_base::os_error_text(ENOTDIR);
    if (fs::is_directory(fs::status(target, ec))) return korvane_base::os_error_text(EISDIR);
    // Only a file that exists can be the input; `equivalent` compares device and inode.
    if (fs::exists(fs::status(target, ec)) && fs::equivalent(target, input, ec)) return std::string("it is the input file");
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
