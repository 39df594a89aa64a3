#pragma once
#include <span>

namespace korvane_core {

// Whether any sample is sound: not exactly zero, and a NaN counts as sound. Silence is never
// judged by a threshold, so a tail is never cut while it still holds any value.
inline bool has_sound(std::span<const float> x) noexcept {
    for (const float v : x)
        if (v != 0.0f) return true;
    return false;
}

}  // namespace korvane_core
