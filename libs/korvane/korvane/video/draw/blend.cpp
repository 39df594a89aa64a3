/*
 * Moves each byte of a frame a fraction `a` of the way to the same byte of a card, in place.
 * `toward` picks an AVX2 loop or a plain one by what the processor offers. Both follow the same
 * steps in doubles, so a change to the formula or the rounding in one has to be made in the other,
 * or pictures would differ between machines.
 */
#include "korvane/video/draw/blend.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "korvane/video/draw/rounding.hpp"
#include "korvane_base/simd.hpp"

namespace korvane::video::draw {
namespace {

// An `a` of 0 leaves the frame as it is and 1 gives the card; 10 toward 21 at 0.5 is 15.5 and
// becomes 16. The clamp matters for `a` outside 0 … 1, where the value can leave the byte range.
void toward_bytes(std::uint8_t* frame, const std::uint8_t* card, std::size_t from, std::size_t to, double a) noexcept {
    for (std::size_t i = from; i < to; ++i) {
        const double scene = frame[i];
        const double v = round_away((card[i] - scene) * a + scene);
        frame[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
    }
}

// Four bytes widened to doubles exactly, then the portable loop's subtraction, product and sum
// as separate instructions (no fused multiply-add). Rounding halves away from zero is done on
// the magnitude: its floor plus one where the fraction, exact for these values, is at least a
// half; the sign goes back on afterwards.
__attribute__((target("avx2"))) inline __m256d blend4(__m128i scene4, __m128i card4, __m256d a) noexcept {
    const __m256d scene = _mm256_cvtepi32_pd(scene4);
    const __m256d card = _mm256_cvtepi32_pd(card4);
    const __m256d x = _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(card, scene), a), scene);
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d magnitude = _mm256_andnot_pd(sign, x);
    const __m256d whole = _mm256_round_pd(magnitude, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // The comparison yields all ones or all zeros, which the `and` turns into 1.0 or 0.0. For -2.5
    // the magnitude 2.5 gives 2 + 1, the sign makes it -3, and the clamp lifts it to 0.
    const __m256d up = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(magnitude, whole), _mm256_set1_pd(0.5), _CMP_GE_OQ),
                                     _mm256_set1_pd(1.0));
    const __m256d rounded = _mm256_or_pd(_mm256_add_pd(whole, up), _mm256_and_pd(sign, x));
    return _mm256_min_pd(_mm256_max_pd(rounded, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
}

__attribute__((target("avx2"))) void toward_avx2(std::uint8_t* frame, const std::uint8_t* card, std::size_t n,
                                                 double a) noexcept {
    const __m256d a4 = _mm256_set1_pd(a);
    std::size_t i = 0;
    // Only whole groups of eight are taken, so nothing past `n` is touched: of 19 bytes, two
    // rounds do 16 and `toward_bytes` the last three.
    for (; i + 8 <= n; i += 8) {
        std::uint64_t f = 0, c = 0;
        std::memcpy(&f, frame + i, 8);
        std::memcpy(&c, card + i, 8);
        const __m256i scene = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(f)));
        const __m256i target = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(c)));
        // The values are already whole and within 0 … 255, so neither this truncation nor the
        // saturating packs below change them.
        const __m128i low = _mm256_cvttpd_epi32(
            blend4(_mm256_castsi256_si128(scene), _mm256_castsi256_si128(target), a4));
        const __m128i high = _mm256_cvttpd_epi32(
            blend4(_mm256_extracti128_si256(scene, 1), _mm256_extracti128_si256(target, 1), a4));
        // These 128-bit packs keep the order, low before high, and leave the eight results in the
        // lower half.
        const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(low, high), _mm_setzero_si128());
        const auto out = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes));
        std::memcpy(frame + i, &out, 8);
    }
    toward_bytes(frame, card, i, n, a);
}

}  // namespace

// Takes the plain loop on any processor. If the sizes differ, only the shorter length is blended.
void toward_portable(Picture& frame, const Picture& card, double a) noexcept {
    toward_bytes(frame.pixels.data(), card.pixels.data(), 0, std::min(frame.pixels.size(), card.pixels.size()), a);
}

void toward(Picture& frame, const Picture& card, double a) noexcept {
    const std::size_t n = std::min(frame.pixels.size(), card.pixels.size());
    // The AVX2 loop may run only behind this test; a processor without those instructions would
    // fault on them.
    if (korvane_base::simd::has_avx2())
        toward_avx2(frame.pixels.data(), card.pixels.data(), n, a);
    else
        toward_bytes(frame.pixels.data(), card.pixels.data(), 0, n, a);
}

}  // namespace korvane::video::draw
