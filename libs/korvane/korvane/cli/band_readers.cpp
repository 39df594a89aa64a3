/*
 * Reads the typed settings of a band's parts: a level in dB, a channel with level and file, or a
 * channel with a preset name. Each reader splits its text at '=' and returns either the parsed
 * value or a message quoting what was wrong. The first problem met is the one reported.
 */
#include "korvane/cli/band_readers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "korvane/cli/readers.hpp"
#include "korvane/text/white_space.hpp"

namespace korvane {
namespace {

// A channel as typed before the first '=': digits after an optional '+', 1 to 16.
std::expected<std::uint8_t, std::string> channel(std::string_view typed) {
    // Trimming serves the parsing only; the message quotes the text as typed.
    std::string_view s = korvane::text::trim_white(typed);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    unsigned v = 0;
    bool ok = !s.empty();
    for (char c : s) {
        if (c < '0' || c > '9') ok = false;
        // Held above 16 once past it, so long runs of digits cannot wrap.
        v = std::min(v * 10 + static_cast<unsigned>(c - '0'), 100u);
    }
    if (!ok || v < 1 || v > 16) return std::unexpected(fmt::format("{} is not a channel from 1 to 16", cli::quoted(typed)));
    return static_cast<std::uint8_t>(v);
}

}  // namespace

std::expected<float, std::string> band_level_db(std::string_view text) {
    auto v = cli::read_float(korvane::text::trim_white(text));
    if (!v) return std::unexpected(fmt::format("{} is not a number of dB", cli::quoted(text)));
    // Both limits are allowed. Written as a negated range so that a NaN, which fails every
    // comparison, is refused too.
    if (!(*v >= -60.0f && *v <= 12.0f))
        return std::unexpected(fmt::format("{} dB is outside -60 to +12", cli::float_text(*v)));
    return *v;
}

std::expected<BandPart, std::string> band_part(std::string_view text) {
    const auto first = text.find('=');
    // Only the first two '=' separate, so the file name may hold more: "15=-0.9=a=b.wav" names
    // "a=b.wav".
    const auto second = first == std::string_view::npos ? first : text.find('=', first + 1);
    if (second == std::string_view::npos)
        return std::unexpected(fmt::format("{}: write CH=DB=FILE, as 15=-0.9=lead.wav", cli::quoted(text)));
    auto ch = channel(text.substr(0, first));
    if (!ch) return std::unexpected(ch.error());
    const std::string_view file = text.substr(second + 1);
    // Blanks alone count as no file, but a real name keeps its surrounding blanks.
    if (korvane::text::trim_white(file).empty()) return std::unexpected(fmt::format("{}: no file", cli::quoted(text)));
    auto db = band_level_db(text.substr(first + 1, second - first - 1));
    if (!db) return std::unexpected(db.error());
    return BandPart{std::filesystem::path(file), *db, *ch};
}

// Everything after the first '=' is the name, taken exactly as typed, further '=' included.
std::expected<PartPreset, std::string> part_preset(std::string_view text) {
    const auto eq = text.find('=');
    if (eq == std::string_view::npos)
        return std::unexpected(fmt::format("{}: write CH=NAME, as 15=Vevedadezad", cli::quoted(text)));
    auto ch = channel(text.substr(0, eq));
    if (!ch) return std::unexpected(ch.error());
    return PartPreset{*ch, std::string(text.substr(eq + 1))};
}

}  // namespace korvane
