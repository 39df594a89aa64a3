/*
 * Copies text one code point at a time, putting U+FFFD where the bytes are not well-formed UTF-8.
 */
#include "korvane/text/lossy_utf8.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include <unicode/utf8.h>

namespace korvane::text {

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // ICU's macros index with 32-bit integers, so at most INT32_MAX bytes are read.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // Moves i on by at least one byte, so the loop ends; the bytes 41 FF 42 give A, U+FFFD, B.
        U8_NEXT_OR_FFFD(s, i, length, c);
        std::array<char, U8_MAX_LENGTH> buf{};
        std::int32_t n = 0;
        U8_APPEND_UNSAFE(buf.data(), n, c);
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace korvane::text
