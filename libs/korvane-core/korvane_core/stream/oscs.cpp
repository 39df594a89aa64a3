#include "korvane_core/stream/oscs.hpp"

#include <immintrin.h>

#include <array>
#include <cstddef>
#include <utility>

#include "korvane_base/fatal.hpp"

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

// `Quads` quads and `Singles` single oscillators, the singles in the lanes of one more vector.
// Two samples per round, so one horizontal add serves both.
template <std::size_t Quads, std::size_t Singles>
__attribute__((target("avx2"))) void run_of(double* re, double* im, const double* c, const double* s,
                                            std::span<double> out) noexcept {
    constexpr std::size_t V = Quads + (Singles > 0 ? 1 : 0);
    if constexpr (V == 0) {
        return;
    } else {
        __m256d r[V], i[V], vc[V], vs[V];
        #pragma GCC unroll 8
        for (std::size_t k = 0; k < V; ++k) {
            r[k] = _mm256_loadu_pd(re + 4 * k);
            i[k] = _mm256_loadu_pd(im + 4 * k);
            vc[k] = _mm256_loadu_pd(c + 4 * k);
            vs[k] = _mm256_loadu_pd(s + 4 * k);
        }
        double* y = out.data();
        const std::size_t n = out.size();
        std::size_t t = 0;
        for (; t + 2 <= n; t += 2) {
            __m256d first[V];
            #pragma GCC unroll 8
            for (std::size_t k = 0; k < V; ++k) {
                turn(r[k], i[k], vc[k], vs[k]);
                first[k] = i[k];
            }
            #pragma GCC unroll 8
            for (std::size_t k = 0; k < V; ++k) turn(r[k], i[k], vc[k], vs[k]);
            __m128d sum = _mm_loadu_pd(y + t);
            #pragma GCC unroll 8
            for (std::size_t k = 0; k < Quads; ++k) sum = _mm_add_pd(sum, pair_sums(first[k], i[k]));
            if constexpr (Singles > 0) {
                // Lane j of both samples side by side: the low halves hold singles 0 and 1, the
                // high half of `low` single 2.
                const __m256d low = _mm256_unpacklo_pd(first[Quads], i[Quads]);
                sum = _mm_add_pd(sum, _mm256_castpd256_pd128(low));
                if constexpr (Singles > 1)
                    sum = _mm_add_pd(sum, _mm256_castpd256_pd128(_mm256_unpackhi_pd(first[Quads], i[Quads])));
                if constexpr (Singles > 2) sum = _mm_add_pd(sum, _mm256_extractf128_pd(low, 1));
            }
            _mm_storeu_pd(y + t, sum);
        }
        if (t < n) {
            #pragma GCC unroll 8
            for (std::size_t k = 0; k < V; ++k) turn(r[k], i[k], vc[k], vs[k]);
            double sum = y[t];
            #pragma GCC unroll 8
            for (std::size_t k = 0; k < Quads; ++k) sum += _mm_cvtsd_f64(pair_sums(i[k], i[k]));
            if constexpr (Singles > 0) {
                alignas(32) double lanes[4];
                _mm256_store_pd(lanes, i[Quads]);
                #pragma GCC unroll 8
                for (std::size_t j = 0; j < Singles; ++j) sum += lanes[j];
            }
            y[t] = sum;
        }
        #pragma GCC unroll 8
        for (std::size_t k = 0; k < V; ++k) {
            _mm256_storeu_pd(re + 4 * k, r[k]);
            _mm256_storeu_pd(im + 4 * k, i[k]);
        }
    }
}

using Run = void (*)(double*, double*, const double*, const double*, std::span<double>) noexcept;

template <std::size_t... Count>
constexpr std::array<Run, sizeof...(Count)> runs_of(std::index_sequence<Count...>) noexcept {
    return {&run_of<Count / 4, Count % 4>...};
}

constexpr auto RUNS = runs_of(std::make_index_sequence<MOST + 1>{});

}  // namespace

void run_avx2(double* re, double* im, const double* c, const double* s, std::size_t count,
              std::span<double> out) noexcept {
    if (count > MOST) korvane_base::fatal("oscillator run of more than 23");
    RUNS[count](re, im, c, s, out);
}

void run_portable(double* re, double* im, const double* c, const double* s, std::size_t count,
                  std::span<double> out) noexcept {
    if (count > MOST) korvane_base::fatal("oscillator run of more than 23");
    const std::size_t quads = count / 4;
    for (double& y : out) {
        double sum = y;
        for (std::size_t k = 0; k < quads; ++k) sum += step4(re + 4 * k, im + 4 * k, c + 4 * k, s + 4 * k);
        for (std::size_t j = 4 * quads; j < count; ++j) {
            const double next_r = c[j] * re[j] - s[j] * im[j];
            im[j] = s[j] * re[j] + c[j] * im[j];
            re[j] = next_r;
            sum += im[j];
        }
        y = sum;
    }
}

}  // namespace korvane_core::stream::oscs
