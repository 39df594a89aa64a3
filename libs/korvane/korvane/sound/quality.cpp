/*
 * Converts between quality levels and their words, using the enum's value as the index into
 * QUALITY_WORDS, so both must keep the same order.
 */
#include "korvane/sound/quality.hpp"

#include <cstddef>

#include "korvane_base/fatal.hpp"

namespace korvane {

std::string_view word(Quality quality) noexcept {
    const auto index = static_cast<std::size_t>(quality);
    // A cast can yield a level such as 3, which would read past the array.
    if (index >= QUALITY_WORDS.size()) korvane_base::fatal("a quality outside Draft, Regular, Final");
    return QUALITY_WORDS[index];
}

std::optional<Quality> quality_from_word(std::string_view text) noexcept {
    for (std::size_t i = 0; i < QUALITY_WORDS.size(); ++i) {
        if (QUALITY_WORDS[i] == text) return static_cast<Quality>(i);
    }
    return std::nullopt;
}

}  // namespace korvane
