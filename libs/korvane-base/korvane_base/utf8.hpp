#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// UTF-8, decoded in one place for the whole system: file names and OSC texts checked or shown,
// the terminal's input and screens, the window's typed text, the plug-in's UTF-16 names. Well
// formed means what Unicode says: no overlong forms, no surrogates (U+D800 to U+DFFF), nothing
// above U+10FFFF, no stray continuation byte or cut sequence. Where a text is shown anyway, each
// ill-formed part becomes one U+FFFD, the part being the longest start of a sequence that cannot
// be completed, or a single byte that starts none (Unicode's "maximal subpart" practice, the
// same as ICU's and the WHATWG decoder's). Pure functions, any thread; only the functions that
// return a string allocate.
namespace korvane_base {

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';

// What the bytes at the start of a text hold.
struct Utf8Step {
    enum class Kind : std::uint8_t {
        Valid,      // a whole code point
        Invalid,    // an ill-formed part: `code_point` is U+FFFD
        Truncated,  // the bytes end inside a sequence that could still be completed (U+FFFD)
    };
    char32_t code_point;
    std::uint8_t length;  // bytes taken, 1 to 4: the code point's, or the ill-formed part's
    Kind kind;
};

// The first code point of `bytes`, which must not be empty.
Utf8Step next_utf8(std::string_view bytes) noexcept;

// Whether `bytes` is well-formed UTF-8. Allocates nothing.
bool valid_utf8(std::string_view bytes) noexcept;

// The code points of well-formed UTF-8; nothing when any part is ill-formed.
std::optional<std::u32string> decode_utf8(std::string_view bytes);

// The code points, each ill-formed part read as one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

// Bytes from outside (file names, paths) as valid UTF-8 text: each ill-formed part becomes one
// U+FFFD. Valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

// Writes one Unicode scalar value as UTF-8. The caller passes a scalar value (not a surrogate,
// at most U+10FFFF): every caller has decoded or checked it already.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace korvane_base
