#include "korvane_core/stream/oscs.hpp"

#include <immintrin.h>

#include <cstddef>

namespace korvane_core::stream::oscs {

namespace {

// One sample of four oscillators: advances them and returns (o0 + o1) + (o2 + o3) of the new
// imaginary parts.
inline double step4(double* re, double* im, const double* c, const double* s) noexcept {
    double next[4];
    for (int j = 0; j < 4; ++j) {
        const double r = c[j] * re[j] - s[j] * im[j];
        next[j] = s[j] * re[j] + c[j] * im[j];
        re[j] = r;
        im[j] = next[j];
    }
    return (next[0] + next[1]) + (next[2] + next[3]);
}

// The AVX2 recurrence of four lanes: the same products, difference and sum as step4.
__attribute__((target("avx2"))) inline void turn(__m256d& re, __m256d& im, __m256d c, __m256d s) noexcept {
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(c, re), _mm256_mul_pd(s, im));
    im = _mm256_add_pd(_mm256_mul_pd(s, re), _mm256_mul_pd(c, im));
    re = r;
}

// (a0 + a1) + (a2 + a3) and (b0 + b1) + (b2 + b3), as the two lanes of the result.
__attribute__((target("avx2"))) inline __m128d pair_sums(__m256d a, __m256d b) noexcept {
    const __m256d h = _mm256_hadd_pd(a, b);  // a0+a1, b0+b1, a2+a3, b2+b3
    return _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
}

}  // namespace

__attribute__((target("avx2"))) void quad_avx2(double* re, double* im, const double* c, const double* s,
                                               std::span<double> out) noexcept {
    __m256d vr = _mm256_loadu_pd(re), vi = _mm256_loadu_pd(im);
    const __m256d vc = _mm256_loadu_pd(c), vs = _mm256_loadu_pd(s);
    double* y = out.data();
    const std::size_t n = out.size();
    std::size_t t = 0;
    // Two samples per round, so one horizontal add serves both.
    for (; t + 2 <= n; t += 2) {
        turn(vr, vi, vc, vs);
        const __m256d first = vi;
        turn(vr, vi, vc, vs);
        _mm_storeu_pd(y + t, _mm_add_pd(_mm_loadu_pd(y + t), pair_sums(first, vi)));
    }
    if (t < n) {
        turn(vr, vi, vc, vs);
        y[t] += _mm_cvtsd_f64(pair_sums(vi, vi));
    }
    _mm256_storeu_pd(re, vr);
    _mm256_storeu_pd(im, vi);
}

__attribute__((target("avx2"))) void quads2_avx2(double* re, double* im, const double* c, const double* s,
                                                 std::span<double> out) noexcept {
    __m256d r0 = _mm256_loadu_pd(re), i0 = _mm256_loadu_pd(im);
    __m256d r1 = _mm256_loadu_pd(re + 4), i1 = _mm256_loadu_pd(im + 4);
    const __m256d c0 = _mm256_loadu_pd(c), s0 = _mm256_loadu_pd(s);
    const __m256d c1 = _mm256_loadu_pd(c + 4), s1 = _mm256_loadu_pd(s + 4);
    double* y = out.data();
    const std::size_t n = out.size();
    std::size_t t = 0;
    for (; t + 2 <= n; t += 2) {
        turn(r0, i0, c0, s0);
        turn(r1, i1, c1, s1);
        const __m256d a0 = i0, a1 = i1;
        turn(r0, i0, c0, s0);
        turn(r1, i1, c1, s1);
        // The first four's sums for both samples, then the second four's.
        const __m128d first = pair_sums(a0, i0);
        const __m128d second = pair_sums(a1, i1);
        _mm_storeu_pd(y + t, _mm_add_pd(_mm_add_pd(_mm_loadu_pd(y + t), first), second));
    }
    if (t < n) {
        turn(r0, i0, c0, s0);
        turn(r1, i1, c1, s1);
        const __m128d sums = pair_sums(i0, i1);
        y[t] = (y[t] + _mm_cvtsd_f64(sums)) + _mm_cvtsd_f64(_mm_unpackhi_pd(sums, sums));
    }
    _mm256_storeu_pd(re, r0);
    _mm256_storeu_pd(im, i0);
    _mm256_storeu_pd(re + 4, r1);
    _mm256_storeu_pd(im + 4, i1);
}

void quad_portable(double* re, double* im, const double* c, const double* s, std::span<double> out) noexcept {
    double r[4] = {re[0], re[1], re[2], re[3]};
    double i[4] = {im[0], im[1], im[2], im[3]};
    for (double& y : out) y += step4(r, i, c, s);
    for (int j = 0; j < 4; ++j) {
        re[j] = r[j];
        im[j] = i[j];
    }
}

void quads2_portable(double* re, double* im, const double* c, const double* s, std::span<double> out) noexcept {
    double r[8], i[8];
    for (int j = 0; j < 8; ++j) {
        r[j] = re[j];
        i[j] = im[j];
    }
    for (double& y : out) {
        const double first = step4(r, i, c, s);
        const double second = step4(r + 4, i + 4, c + 4, s + 4);
        y = (y + first) + second;
    }
    for (int j = 0; j < 8; ++j) {
        re[j] = r[j];
        im[j] = i[j];
    }
}

void single(double& re, double& im, double c, double s, std::span<double> out) noexcept {
    double r = re, i = im;
    for (double& y : out) {
        const double next_r = c * r - s * i;
        i = s * r + c * i;
        r = next_r;
        y += i;
    }
    re = r;
    im = i;
}

}  // namespace korvane_core::stream::oscs
