#include "orvik/circuit/rows.hpp"

#include <immintrin.h>

#include "korvane_base/simd.hpp"
#include "orvik/dot4.hpp"

namespace orvik::circuit {
namespace {

void rows_portable(const double* mat, std::size_t rows, std::size_t width, const double* z, double* out) noexcept {
    for (std::size_t r = 0; r < rows; ++r) out[r] = dot4(mat + r * width, z, width);
}

// Lane k holds dot4's sum a_k; they combine in its order, (a3 + a2) + (a1 + a0).
__attribute__((target("avx2"))) inline double combine(__m256d s) noexcept {
    alignas(32) double a[4];
    _mm256_store_pd(a, s);
    return (a[3] + a[2]) + (a[1] + a[0]);
}

// The four rows' sums of one pass, each combined as dot4 does: the pairwise lane sums a0 + a1 and
// a2 + a3 of every row, then (a3 + a2) + (a1 + a0). Additions commute exactly, so the order of
// the operands inside each sum does not matter to the bits.
__attribute__((target("avx2"))) inline __m256d combine4(__m256d s0, __m256d s1, __m256d s2, __m256d s3) noexcept {
    const __m256d h01 = _mm256_hadd_pd(s0, s1);  // r0 a0+a1, r1 a0+a1, r0 a2+a3, r1 a2+a3
    const __m256d h23 = _mm256_hadd_pd(s2, s3);
    const __m256d low = _mm256_permute2f128_pd(h01, h23, 0x20);
    const __m256d high = _mm256_permute2f128_pd(h01, h23, 0x31);
    return _mm256_add_pd(high, low);
}

// Multiplies and adds stay separate instructions (no fused multiply-add), as in dot4. Four rows
// share each load of z and keep four independent chains of additions in flight. W is the width
// when the caller's is one of the few the circuits use (their loops then unroll whole), or 0 for
// any other width.
template <std::size_t W>
__attribute__((target("avx2"))) inline void rows_avx2_width(const double* mat, std::size_t rows, std::size_t w,
                                                            const double* z, double* out) noexcept {
    const std::size_t width = W != 0 ? W : w;
    std::size_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const double* a = mat + r * width;
        __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
        __m256d s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
        for (std::size_t c = 0; c < width; c += 4) {
            const __m256d zc = _mm256_loadu_pd(z + c);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_loadu_pd(a + c), zc));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_loadu_pd(a + width + c), zc));
            s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_loadu_pd(a + 2 * width + c), zc));
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_loadu_pd(a + 3 * width + c), zc));
        }
        _mm256_storeu_pd(out + r, combine4(s0, s1, s2, s3));
    }
    for (; r + 2 <= rows; r += 2) {
        const double* a = mat + r * width;
        const double* b = a + width;
        __m256d sa = _mm256_setzero_pd();
        __m256d sb = _mm256_setzero_pd();
        for (std::size_t c = 0; c < width; c += 4) {
            const __m256d zc = _mm256_loadu_pd(z + c);
            sa = _mm256_add_pd(sa, _mm256_mul_pd(_mm256_loadu_pd(a + c), zc));
            sb = _mm256_add_pd(sb, _mm256_mul_pd(_mm256_loadu_pd(b + c), zc));
        }
        out[r] = combine(sa);
        out[r + 1] = combine(sb);
    }
    if (r < rows) {
        const double* a = mat + r * width;
        __m256d sa = _mm256_setzero_pd();
        for (std::size_t c = 0; c < width; c += 4)
            sa = _mm256_add_pd(sa, _mm256_mul_pd(_mm256_loadu_pd(a + c), _mm256_loadu_pd(z + c)));
        out[r] = combine(sa);
    }
}

__attribute__((target("avx2"))) void rows_avx2(const double* mat, std::size_t rows, std::size_t width,
                                               const double* z, double* out) noexcept {
    switch (width) {
        case 4: return rows_avx2_width<4>(mat, rows, width, z, out);
        case 8: return rows_avx2_width<8>(mat, rows, width, z, out);
        case 12: return rows_avx2_width<12>(mat, rows, width, z, out);
        case 16: return rows_avx2_width<16>(mat, rows, width, z, out);
        case 20: return rows_avx2_width<20>(mat, rows, width, z, out);
        case 24: return rows_avx2_width<24>(mat, rows, width, z, out);
        case 32: return rows_avx2_width<32>(mat, rows, width, z, out);
        default: return rows_avx2_width<0>(mat, rows, width, z, out);
    }
}

void columns_portable(const double* cols, std::size_t stride, std::size_t rows, std::size_t n, const double* x,
                      double* out) noexcept {
    for (std::size_t r = 0; r < rows; ++r) {
        double s = cols[r] * x[0];
        for (std::size_t c = 1; c < n; ++c) s += cols[c * stride + r] * x[c];
        out[r] = s;
    }
}

__attribute__((target("avx2"))) void columns_avx2(const double* cols, std::size_t stride, std::size_t rows,
                                                  std::size_t n, const double* x, double* out) noexcept {
    for (std::size_t r = 0; r < rows; r += 4) {
        __m256d s = _mm256_mul_pd(_mm256_loadu_pd(cols + r), _mm256_set1_pd(x[0]));
        for (std::size_t c = 1; c < n; ++c)
            s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_loadu_pd(cols + c * stride + r), _mm256_set1_pd(x[c])));
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, s);
        for (std::size_t k = 0; k < 4 && r + k < rows; ++k) out[r + k] = lanes[k];
    }
}

}  // namespace

void column_sums(const double* cols, std::size_t stride, std::size_t rows, std::size_t n, const double* x,
                 double* out) noexcept {
    if (korvane_base::simd::has_avx2()) {
        columns_avx2(cols, stride, rows, n, x, out);
    } else {
        columns_portable(cols, stride, rows, n, x, out);
    }
}

void dot4_rows(const double* mat, std::size_t rows, std::size_t width, const double* z, double* out) noexcept {
    if (korvane_base::simd::has_avx2()) {
        rows_avx2(mat, rows, width, z, out);
    } else {
        rows_portable(mat, rows, width, z, out);
    }
}

}  // namespace orvik::circuit
