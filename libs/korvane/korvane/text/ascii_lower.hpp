#pragma once
#include <string>
#include <string_view>

namespace korvane::text {

// `text` with the ASCII capitals A to Z lowered and every other byte kept: for comparing typed
// words (option values, file extensions) without regard to case.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace korvane::text
