#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace korvane {

// A float sample as a signed integer of a file's depth: limited to ±1, times 2^(bits-1) - 1 in
// single precision, rounded with halves away from zero; NaN gives 0, so -2^(bits-1) never occurs.
inline std::int32_t to_pcm(float sample, float full_scale) noexcept {
    if (std::isnan(sample)) return 0;
    return static_cast<std::int32_t>(std::round(std::clamp(sample, -1.0f, 1.0f) * full_scale));
}

inline constexpr float full_scale(unsigned bits) noexcept {
    return static_cast<float>((std::int64_t{1} << (bits - 1)) - 1);
}

}  // namespace korvane
