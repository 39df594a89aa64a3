#pragma once
#include <string_view>

namespace korvane::text {

// Whether `bytes` is well-formed UTF-8: no overlong forms, no surrogates (U+D800 to U+DFFF),
// nothing above U+10FFFF, no stray continuation or truncated sequence. For texts that arrive
// from other programs (OSC) before they are kept as text. Allocates nothing.
bool valid_utf8(std::string_view bytes) noexcept;

}  // namespace korvane::text
