#include "korvane_vst/utf16.hpp"

#include <algorithm>
#include <cstdint>

#include "korvane_base/utf8.hpp"

namespace korvane_vst {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// One code point from the front of `text`, which it then drops; a malformed sequence gives
// U+FFFD and drops one byte.
char32_t next_code_point(std::string_view& text) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        text.remove_prefix(1);
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    }
    if (length == 0 || text.size() < length) {
        text.remove_prefix(1);
        return kReplacement;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            text.remove_prefix(1);
            return kReplacement;
        }
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    text.remove_prefix(length);
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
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
