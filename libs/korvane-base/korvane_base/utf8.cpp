/*
 * Works through a byte string one code point or one ill-formed part at a time. `next_utf8` does
 * all the judging; the other functions loop on it, dropping `length` bytes after each step, and
 * differ in what a step that is not `Valid` does: the strict ones stop there, the lossy ones put
 * in U+FFFD and go on. The loops end because a step takes at least one byte.
 */
#include "korvane_base/utf8.hpp"

namespace korvane_base {

Utf8Step next_utf8(std::string_view bytes) noexcept {
    const auto b = static_cast<std::uint8_t>(bytes[0]);
    if (b < 0x80) return {b, 1, Utf8Step::Kind::Valid};
    // The allowed range of the second byte narrows for the lead bytes whose sequences would
    // otherwise be overlong (E0, F0), surrogates (ED) or beyond U+10FFFF (F4); C0, C1 and F5 to
    // FF lead nothing at all.
    std::size_t need = 0;
    char32_t cp = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 2;
        cp = b & 0x0F;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 3;
        cp = b & 0x07;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return {REPLACEMENT_CHARACTER, 1, Utf8Step::Kind::Invalid};
    }
    // `i` is also the number of bytes accepted so far, so a failure leaves the offending byte to
    // start the next step: E2 82 41 gives one U+FFFD of length 2, then "A".
    for (std::size_t i = 1; i <= need; ++i) {
        if (i >= bytes.size()) return {REPLACEMENT_CHARACTER, static_cast<std::uint8_t>(i), Utf8Step::Kind::Truncated};
        const auto c = static_cast<std::uint8_t>(bytes[i]);
        if (c < low || c > high) return {REPLACEMENT_CHARACTER, static_cast<std::uint8_t>(i), Utf8Step::Kind::Invalid};
        // Only the second byte has a narrowed range.
        low = 0x80;
        high = 0xBF;
        // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, static_cast<std::uint8_t>(need + 1), Utf8Step::Kind::Valid};
}

bool valid_utf8(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const Utf8Step step = next_utf8(bytes);
        if (step.kind != Utf8Step::Kind::Valid) return false;
        bytes.remove_prefix(step.length);
    }
    return true;
}

std::optional<std::u32string> decode_utf8(std::string_view bytes) {
    std::u32string out;
    // A code point takes at least one byte, so the byte count is room enough.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Step step = next_utf8(bytes);
        if (step.kind != Utf8Step::Kind::Valid) return std::nullopt;
        out += step.code_point;
        bytes.remove_prefix(step.length);
    }
    return out;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Step step = next_utf8(bytes);
        out += step.code_point;
        bytes.remove_prefix(step.length);
    }
    return out;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    // Enough for valid text; a lone bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const Utf8Step step = next_utf8(bytes);
        if (step.kind == Utf8Step::Kind::Valid) {
            out.append(bytes.substr(0, step.length));
        } else {
            append_utf8(out, REPLACEMENT_CHARACTER);
        }
        bytes.remove_prefix(step.length);
    }
    return out;
}

}  // namespace korvane_base
