#include "korvane/live/file_names.hpp"

#include <cmath>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "korvane_base/numeric.hpp"

namespace korvane::live {
namespace {

// The decimal of a numbered stem, when it is one: an optional "+", then digits worth at most
// 32 bits.
std::optional<std::uint32_t> number_of(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFF'FFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool valid_utf8(std::string_view text) {
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

}  // namespace

std::string file_word(std::string_view text) {
    std::string out;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(text.size());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(text.data(), i, length, c);
        if (c == ' ') {
            out += '_';
        } else if (c == '-' || c == '_' || (c >= 0 && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_isdigit(c) ||
                                                        u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE))) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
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
        if (!valid_utf8(stem) || stem.size() <= base.size() + 1) continue;
        if (std::string_view(stem).substr(0, base.size()) != base || stem[base.size()] != '_') continue;
        if (auto n = number_of(std::string_view(stem).substr(base.size() + 1))) {
            next = std::max(next, static_cast<std::uint64_t>(*n) + 1);
        }
    }
    return next;
}

std::string mmss(double seconds) {
    const auto minutes = korvane_base::saturating_cast<std::uint64_t>(seconds / 60.0);
    return fmt::format("{}:{:04.1f}", minutes, std::fmod(seconds, 60.0));
}

}  // namespace korvane::live
