#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

namespace korvane {

// A float sample as a signed integer of a file's depth: limited to ±1, times 2^(bits-1) - 1 in
// single precision, rounded with halves away from zero; NaN gives 0, so -2^(bits-1) never occurs.
inline std::int32_t to_pcm(float sample, float full_scale) noexcept {
    if (std::isnan(sample)) return 0;
    return static_cast<std::int32_t>(std::round(std::clamp(sample, -1.0f, 1.0f) * full_scale));
}

// The same for a run of samples, written to `out`, without a library call or a branch per
// sample: the truncated value is corrected by the exact remainder (|y| < 2^24, so y - trunc(y)
// is exact), which gives the same integers as the rounding above.
inline void to_pcm(std::span<const float> samples, float full_scale, std::int32_t* out) noexcept {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = samples[i];
        const float y = (x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x)) * full_scale;
        const float v = y == y ? y : 0.0f;  // NaN stays NaN through the limits; it becomes 0
        const auto t = static_cast<std::int32_t>(v);
        const float rest = v - static_cast<float>(t);
        out[i] = t + static_cast<std::int32_t>(rest >= 0.5f) - static_cast<std::int32_t>(rest <= -0.5f);
    }
}

inline constexpr float full_scale(unsigned bits) noexcept {
    return static_cast<float>((std::int64_t{1} << (bits - 1)) - 1);
}

}  // namespace korvane
