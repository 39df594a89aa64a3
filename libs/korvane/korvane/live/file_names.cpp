/*
 * Turns text into a safe-to-type word for a file name, finds the next number for a series of files
 * in a folder, and words a length in minutes and seconds. Numbering reads the folder anew on each
 * call and reserves nothing, so two calls with no file written between them give the same number.
 */
#include "korvane/live/file_names.hpp"

#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "korvane_base/numeric.hpp"
#include "korvane_base/utf8.hpp"

namespace korvane::live {
namespace {

// The decimal of a numbered stem, when it is one: an optional "+", then digits worth at most
// 32 bits.
std::optional<std::uint32_t> number_of(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Checked after the sign is taken off, so a lone "+" is no number either.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Testing after each digit keeps the 64-bit value from ever overflowing, however long the
        // text. Leading zeros are harmless: "007" is 7.
        if (value > 0xFFFF'FFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string file_word(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const auto step = korvane_base::next_utf8(text);
        const auto c = static_cast<UChar32>(step.code_point);
        const bool valid = step.kind == korvane_base::Utf8Step::Kind::Valid;
        if (c == ' ') {
            out += '_';
        } else if (c == '-' || c == '_' || (valid && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) ||
                                                      u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE))) {
            // The original bytes are copied, so a letter of several bytes stays whole.
            out.append(text.substr(0, step.length));
        }
        text.remove_prefix(step.length);
    }
    return out.empty() ? std::string("untitled") : out;
}

std::uint64_t numbered(const std::filesystem::path& folder, std::string_view base) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return 1;
    std::uint64_t next = 1;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string stem = it->path().stem().string();
        // At least one character must follow the underscore; this also keeps the index
        // `stem[base.size()]` in range.
        if (!korvane_base::valid_utf8(stem) || stem.size() <= base.size() + 1) continue;
        if (std::string_view(stem).substr(0, base.size()) != base || stem[base.size()] != '_') continue;
        if (auto n = number_of(std::string_view(stem).substr(base.size() + 1))) {
            // Gaps are not filled: with Take_1 and Take_3 present, the answer for "Take" is 4.
            next = std::max(next, static_cast<std::uint64_t>(*n) + 1);
        }
    }
    return next;
}

std::string mmss(double seconds) {
    // Whole minutes are cut off, not rounded; the remainder goes to the seconds.
    const auto minutes = korvane_base::saturating_cast<std::uint64_t>(seconds / 60.0);
    return fmt::format("{}:{:04.1f}", minutes, std::fmod(seconds, 60.0));
}

}  // namespace korvane::live
