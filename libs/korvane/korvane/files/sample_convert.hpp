#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>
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
// is exact), which gives the same integers as the rounding above. Four samples at a time in the
// baseline's vector registers, each lane taking the steps of the loop below: the limits and the
// NaN test as masks, the truncation by the conversion that truncates, the corrections as the
// comparisons' all-ones (minus one) masks.
inline void to_pcm(std::span<const float> samples, float full_scale, std::int32_t* out) noexcept {
    const std::size_t n = samples.size();
    const float* x4 = samples.data();
    const __m128 one = _mm_set1_ps(1.0f), minus_one = _mm_set1_ps(-1.0f), half = _mm_set1_ps(0.5f),
                 minus_half = _mm_set1_ps(-0.5f), scale = _mm_set1_ps(full_scale);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 x = _mm_loadu_ps(x4 + i);
        const __m128 below = _mm_cmplt_ps(x, minus_one), above = _mm_cmpgt_ps(x, one);
        const __m128 limited = _mm_or_ps(_mm_and_ps(below, minus_one),
                                         _mm_andnot_ps(below, _mm_or_ps(_mm_and_ps(above, one), _mm_andnot_ps(above, x))));
        const __m128 y = _mm_mul_ps(limited, scale);
        const __m128 v = _mm_and_ps(_mm_cmpeq_ps(y, y), y);
        const __m128i t = _mm_cvttps_epi32(v);
        const __m128 rest = _mm_sub_ps(v, _mm_cvtepi32_ps(t));
        const __m128i up = _mm_castps_si128(_mm_cmpge_ps(rest, half));
        const __m128i down = _mm_castps_si128(_mm_cmple_ps(rest, minus_half));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_add_epi32(_mm_sub_epi32(t, up), down));
    }
    for (; i < n; ++i) {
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
