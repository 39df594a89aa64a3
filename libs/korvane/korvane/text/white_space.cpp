#include "korvane/text/white_space.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include "korvane_base/utf8.hpp"

namespace korvane::text {

namespace {

// Length in bytes of the white character starting at `at`, or 0 when none starts there.
std::size_t white_at(std::string_view text, std::size_t at) noexcept {
    const auto step = korvane_base::next_utf8(text.substr(at));
    if (step.kind != korvane_base::Utf8Step::Kind::Valid || !u_isUWhiteSpace(static_cast<UChar32>(step.code_point)))
        return 0;
    return step.length;
}

// Length of the white character that ends just before `end`, or 0.
std::size_t white_before(std::string_view text, std::size_t end) noexcept {
    // A UTF-8 character is at most four bytes; find where the last one starts.
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        const auto lead = static_cast<std::uint8_t>(text[end - back]);
        if ((lead & 0xC0) == 0x80) continue;
        const std::size_t n = white_at(text, end - back);
        return n == back ? n : 0;
    }
    return 0;
}

}  // namespace

std::string_view trim_white(std::string_view text) noexcept {
    while (!text.empty()) {
        const std::size_t n = white_at(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        const std::size_t n = white_before(text, text.size());
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t i = 0;
    std::size_t start = 0;
    bool inside = false;
    while (i < text.size()) {
        const std::size_t n = white_at(text, i);
        if (n > 0) {
            if (inside) pieces.push_back(text.substr(start, i - start));
            inside = false;
            i += n;
            continue;
        }
        if (!inside) start = i;
        inside = true;
        // Step over a whole character (an invalid byte alone).
        i += korvane_base::next_utf8(text.substr(i)).length;
    }
    if (inside) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace korvane::text
