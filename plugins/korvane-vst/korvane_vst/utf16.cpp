/*
 * Converts text one code point at a time between UTF-8 and UTF-16, putting a replacement character
 * where input is ill-formed instead of refusing it. Both writers into fixed fields leave a
 * zero-sized field untouched and otherwise end it with a NUL.
 */
#include "korvane_vst/utf16.hpp"

#include <algorithm>
#include <cstdint>

#include "korvane_base/utf8.hpp"

namespace korvane_vst {
namespace {

constexpr char32_t kReplacement = korvane_base::REPLACEMENT_CHARACTER;

// One code point from the front of `text`, which it then drops; each ill-formed part gives one
// U+FFFD.
char32_t next_code_point(std::string_view& text) noexcept {
    const auto step = korvane_base::next_utf8(text);
    text.remove_prefix(step.length);
    return step.code_point;
}

using korvane_base::append_utf8;

}  // namespace

void copy_text(std::string_view text, char* field, std::size_t size) noexcept {
    if (size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::copy_n(text.data(), n, field);
    field[n] = '\0';
}

void copy_text16(std::string_view text, char16_t* field, std::size_t size) noexcept {
    if (size == 0) return;
    std::size_t n = 0;
    while (!text.empty()) {
        const char32_t cp = next_code_point(text);
        const std::size_t units = cp >= 0x10000 ? 2 : 1;
        // One unit is held back for the NUL. With size 4 and two units written, a pair would need
        // 2 + 2 > 3, so the loop stops and the NUL lands at index 2.
        if (n + units > size - 1) break;
        if (units == 2) {
            field[n++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            field[n++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            field[n++] = static_cast<char16_t>(cp);
        }
    }
    field[n] = u'\0';
}

std::string from_utf16(const char16_t* text, std::size_t max_units) {
    std::string out;
    std::size_t i = 0;
    while (i < max_units && text[i] != u'\0') {
        const char16_t unit = text[i++];
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The limit is tested before the next unit is read. A unit that is no low half is not
            // consumed and gets its own turn. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            if (i < max_units && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i++] - 0xDC00);
            } else {
                cp = kReplacement;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = kReplacement;
        }
        append_utf8(out, cp);
    }
    return out;
}

}  // namespace korvane_vst
