#include "korvane_base/largest_magnitude.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <immintrin.h>

#include "korvane_base/numeric.hpp"

namespace korvane_base {

float largest_magnitude(std::span<const float> x, float peak) noexcept {
    constexpr std::size_t LANES = 4;
    // maxps keeps its second operand when the first is NaN: a NaN sample leaves the lane as it was.
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 top = _mm_set1_ps(peak);
    std::size_t i = 0;
    for (; i + LANES <= x.size(); i += LANES) top = _mm_max_ps(_mm_andnot_ps(sign, _mm_loadu_ps(x.data() + i)), top);
    alignas(16) float lanes[LANES];
    _mm_store_ps(lanes, top);
    for (float v : lanes) peak = std::max(peak, v);
    for (; i < x.size(); ++i) peak = nan_max(peak, std::abs(x[i]));
    return peak;
}

}  // namespace korvane_base
