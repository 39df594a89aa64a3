#pragma once
#include <string>
#include <string_view>

namespace korvane::text {

// Bytes from outside (file names, paths) as valid UTF-8 text: each ill-formed part (the
// longest start of a sequence that cannot be completed, or a single stray byte) becomes one
// U+FFFD, as Unicode recommends. Valid text comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

}  // namespace korvane::text
