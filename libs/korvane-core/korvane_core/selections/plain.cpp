#include "korvane_core/selections/plain.hpp"

#include <array>
#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include "korvane_base/utf8.hpp"

namespace korvane_core::selections {
namespace {

bool letter_or_digit(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_utf8(std::string& out, UChar32 c) {
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return;
    korvane_base::append_utf8(out, static_cast<char32_t>(c));
}

// Full lower-case mapping of one character, which may give several ("İ" gives "i" and a
// combining dot). Mapped one by one, so no letter's case depends on its neighbours.
void append_lower(std::string& out, UChar32 c) {
    std::array<UChar, U16_MAX_LENGTH> in{};
    int32_t in_len = 0;
    U16_APPEND_UNSAFE(in.data(), in_len, c);  // c is a decoded scalar value
    // Unicode's longest full lower-case mapping is three characters.
    std::array<UChar, 8> lower{};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), in.data(),
                                     in_len, "", &status);
    if (U_FAILURE(status) || len > static_cast<int32_t>(lower.size())) {
        append_utf8(out, u_tolower(c));
        return;
    }
    for (int32_t i = 0; i < len;) {
        UChar32 m = 0;
        U16_NEXT(lower.data(), i, len, m);
        append_utf8(out, m);
    }
}

}  // namespace

std::string plain(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto step = korvane_base::next_utf8(text.substr(i));
        i += step.length;
        const auto c = static_cast<UChar32>(step.code_point);
        if (step.kind == korvane_base::Utf8Step::Kind::Valid && letter_or_digit(c)) append_lower(out, c);
    }
    return out;
}

}  // namespace korvane_core::selections
