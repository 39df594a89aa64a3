#pragma once
#include <string_view>

namespace korvane::live {

// A reason from the system or a library, ready to stand inside one of our sentences: without
// the full stops it may end with, so that the sentence's own stop is the only one.
inline std::string_view without_stops(std::string_view reason) noexcept {
    while (!reason.empty() && reason.back() == '.') reason.remove_suffix(1);
    return reason;
}

}  // namespace korvane::live
