/*
 * The rows are gathered afresh on each call from three folders placed relative to the home folder.
 * Test files and the listening set are sorted by path, while the archive is sorted by time and cut
 * to the newest few. Folder reads report through error codes, so a missing folder just adds no
 * rows.
 */
#include "korvane/live/midi_choices.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "korvane/text/lossy_utf8.hpp"

namespace korvane::live::midi_choices {
namespace {

namespace fs = std::filesystem;

// The top folder is depth 0, and folders at depth 3 are still read but not descended from.
constexpr unsigned DEEPEST = 3;
constexpr std::size_t NEWEST = 12;

// The tags passed in are all padded to seven characters, so the names start at the same column in
// a fixed-width font.
std::string label(std::string_view tag, const fs::path& path) {
    return fmt::format("{}{}", tag, text::lossy_utf8(path.stem().string()));
}

}  // namespace

// A file named just ".mid" has an empty extension under the path rules and is not listed.
bool listed(const fs::path& name) { return name != ".." && name.extension() == ".mid"; }

void walk(const fs::path& folder, Found& found, unsigned depth) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path path = it->path();
        std::error_code meta;
        const auto status = fs::status(path, meta);  // follows links
        if (!meta && depth < DEEPEST && fs::is_directory(status)) {
            walk(path, found, depth + 1);
            continue;
        }
        if (!listed(path.filename())) continue;
        std::error_code when_ec;
        const auto when = fs::last_write_time(path, when_ec);
        found.emplace_back(meta || when_ec ? fs::file_time_type::min() : when, path);
    }
}

std::vector<std::pair<std::string, std::string>> rows(const std::optional<fs::path>& kept) {
    std::vector<std::pair<std::string, std::string>> out{{"browse", "Browse for MIDI…"}};
    if (!kept) return out;
    const fs::path& home = *kept;

    std::vector<fs::path> tests;
    std::error_code ec;
    // Unlike the two folders below, this one is read without its sub-folders.
    fs::directory_iterator it(home / "tests" / "listen", ec);
    if (!ec) {
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            if (listed(it->path().filename())) tests.push_back(it->path());
        }
    }
    std::sort(tests.begin(), tests.end());
    for (const auto& path : tests) out.emplace_back(text::lossy_utf8(path.string()), label("test   ", path));

    Found set;
    walk(home / "../tessaly/listening_set", set, 0);
    std::sort(set.begin(), set.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [when, path] : set) out.emplace_back(text::lossy_utf8(path.string()), label("Keys   ", path));

    Found archive;
    walk(home / "../tessaly/midi_archive", archive, 0);
    // Newest first; files with equal times keep the order the walk found them in.
    std::stable_sort(archive.begin(), archive.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // The minimum keeps resize from padding a short archive with empty entries: 5 files stay 5,
    // and 40 become 12.
    archive.resize(std::min(archive.size(), NEWEST));
    for (const auto& [when, path] : archive) out.emplace_back(text::lossy_utf8(path.string()), label("newest ", path));
    return out;
}

}  // namespace korvane::live::midi_choices
