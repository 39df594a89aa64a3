#include "korvane_core/stream/conv_mac.hpp"

#include <immintrin.h>

#include "korvane_base/simd.hpp"

namespace korvane_core::stream::conv {

namespace simd = korvane_base::simd;

namespace {

// One complex product added in, in the exact operation order the AVX2 kernel uses:
// re = ar*br - ai*bi, im = ai*br + ar*bi, then each added to acc.
inline void mac_one(float* acc, const float* a, const float* b) noexcept {
    const float re = a[0] * b[0] - a[1] * b[1];
    const float im = a[1] * b[0] + a[0] * b[1];
    acc[0] += re;
    acc[1] += im;
}

// Sixteen independent lanes, summed pairwise at the end. The lanes are element-wise, so the
// compiler may vectorise them without reassociating anything: the result does not depend on the
// instruction set.
constexpr std::size_t kLanes = 16;

inline float dot_lanes(const float* a, const float* b, std::size_t count) noexcept {
    float lane[kLanes] = {};
    std::size_t k = 0;
    for (; k + kLanes <= count; k += kLanes)
        for (std::size_t j = 0; j < kLanes; ++j) lane[j] += a[k + j] * b[k + j];
    for (std::size_t j = 0; k < count; ++k, ++j) lane[j] += a[k] * b[k];
    for (std::size_t width = kLanes / 2; width > 0; width /= 2)
        for (std::size_t j = 0; j < width; ++j) lane[j] += lane[j + width];
    return lane[0];
}

__attribute__((target("avx2"))) float dot_avx2(const float* a, const float* b, std::size_t count) noexcept {
    return dot_lanes(a, b, count);
}

float dot_portable(const float* a, const float* b, std::size_t count) noexcept {
    return dot_lanes(a, b, count);
}

}  // namespace

__attribute__((target("avx2"))) void mac_avx2(std::complex<float>* acc_c, const std::complex<float>* a_c,
                                              const std::complex<float>* b_c, std::size_t count) noexcept {
    auto* acc = reinterpret_cast<float*>(acc_c);
    const auto* a = reinterpret_cast<const float*>(a_c);
    const auto* b = reinterpret_cast<const float*>(b_c);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256 va = _mm256_loadu_ps(a + 2 * k);
        const __m256 vb = _mm256_loadu_ps(b + 2 * k);
        const __m256 b_re = _mm256_moveldup_ps(vb);           // br br
        const __m256 b_im = _mm256_movehdup_ps(vb);           // bi bi
        const __m256 a_swap = _mm256_permute_ps(va, 0xB1);    // ai ar
        const __m256 t1 = _mm256_mul_ps(va, b_re);            // ar*br, ai*br
        const __m256 t2 = _mm256_mul_ps(a_swap, b_im);        // ai*bi, ar*bi
        const __m256 prod = _mm256_addsub_ps(t1, t2);         // ar*br - ai*bi, ai*br + ar*bi
        _mm256_storeu_ps(acc + 2 * k, _mm256_add_ps(_mm256_loadu_ps(acc + 2 * k), prod));
    }
    for (; k < count; ++k) mac_one(acc + 2 * k, a + 2 * k, b + 2 * k);
}

namespace {

// One complex product of a and the already split b added into acc, as mac_avx2's loop body.
__attribute__((target("avx2"))) inline void mac_lanes(float* acc, const float* a, __m256 b_re, __m256 b_im) noexcept {
    const __m256 va = _mm256_loadu_ps(a);
    const __m256 a_swap = _mm256_permute_ps(va, 0xB1);
    const __m256 prod = _mm256_addsub_ps(_mm256_mul_ps(va, b_re), _mm256_mul_ps(a_swap, b_im));
    _mm256_storeu_ps(acc, _mm256_add_ps(_mm256_loadu_ps(acc), prod));
}

}  // namespace

__attribute__((target("avx2"))) void mac2_avx2(std::complex<float>* acc1_c, std::complex<float>* acc2_c,
                                               const std::complex<float>* a1_c, const std::complex<float>* a2_c,
                                               const std::complex<float>* b_c, std::size_t count) noexcept {
    auto* acc1 = reinterpret_cast<float*>(acc1_c);
    auto* acc2 = reinterpret_cast<float*>(acc2_c);
    const auto* a1 = reinterpret_cast<const float*>(a1_c);
    const auto* a2 = reinterpret_cast<const float*>(a2_c);
    const auto* b = reinterpret_cast<const float*>(b_c);
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4) {
        const __m256 vb = _mm256_loadu_ps(b + 2 * k);
        const __m256 b_re = _mm256_moveldup_ps(vb), b_im = _mm256_movehdup_ps(vb);
        mac_lanes(acc1 + 2 * k, a1 + 2 * k, b_re, b_im);
        mac_lanes(acc2 + 2 * k, a2 + 2 * k, b_re, b_im);
    }
    for (; k < count; ++k) {
        mac_one(acc1 + 2 * k, a1 + 2 * k, b + 2 * k);
        mac_one(acc2 + 2 * k, a2 + 2 * k, b + 2 * k);
    }
}

void mac2_portable(std::complex<float>* acc1, std::complex<float>* acc2, const std::complex<float>* a1,
                   const std::complex<float>* a2, const std::complex<float>* b, std::size_t count) noexcept {
    mac_portable(acc1, a1, b, count);
    mac_portable(acc2, a2, b, count);
}

void mac2(std::complex<float>* acc1, std::complex<float>* acc2, const std::complex<float>* a1,
          const std::complex<float>* a2, const std::complex<float>* b, std::size_t count) noexcept {
    if (simd::has_avx2())
        mac2_avx2(acc1, acc2, a1, a2, b, count);
    else
        mac2_portable(acc1, acc2, a1, a2, b, count);
}

void mac_portable(std::complex<float>* acc_c, const std::complex<float>* a_c, const std::complex<float>* b_c,
                  std::size_t count) noexcept {
    auto* acc = reinterpret_cast<float*>(acc_c);
    const auto* a = reinterpret_cast<const float*>(a_c);
    const auto* b = reinterpret_cast<const float*>(b_c);
    // Four complex values per step as two independent pairs, which the baseline 128-bit
    // instructions carry; the remainder one by one.
    std::size_t k = 0;
    for (; k + 4 <= count; k += 4)
        for (std::size_t j = 0; j < 4; ++j) mac_one(acc + 2 * (k + j), a + 2 * (k + j), b + 2 * (k + j));
    for (; k < count; ++k) mac_one(acc + 2 * k, a + 2 * k, b + 2 * k);
}

void mac(std::complex<float>* acc, const std::complex<float>* a, const std::complex<float>* b,
         std::size_t count) noexcept {
    if (simd::has_avx2())
        mac_avx2(acc, a, b, count);
    else
        mac_portable(acc, a, b, count);
}

float dot(const float* a, const float* b, std::size_t count) noexcept {
    return simd::has_avx2() ? dot_avx2(a, b, count) : dot_portable(a, b, count);
}

}  // namespace korvane_core::stream::conv
