/*
 * Finds an articulation code by exact name, with a linear scan of the header's table.
 */
#include "korvane_core/midi/art.hpp"

namespace korvane_core::midi {

std::optional<Art> Art::from_name(std::string_view name) noexcept {
    for (const auto& entry : ART_NAMES) {
        if (entry.name == name) return Art{entry.code};
    }
    return std::nullopt;
}

}  // namespace korvane_core::midi
