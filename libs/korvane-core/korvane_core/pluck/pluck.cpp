/*
 * Scales the amplitudes of partials, either in place or on a copy that leaves the caller's list as
 * it was.
 */
#include "korvane_core/pluck/pluck.hpp"

namespace korvane_core::pluck {

void scale_amps(std::span<Partial> partials, double factor) noexcept {
    for (auto& p : partials) p.amp *= factor;
}

std::vector<Partial> scaled(std::span<const Partial> partials, double factor) {
    std::vector<Partial> out(partials.begin(), partials.end());
    scale_amps(out, factor);
    return out;
}

}  // namespace korvane_core::pluck
