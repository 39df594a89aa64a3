#include "korvane_core/stream/conv_staged.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/fatal.hpp"
#include "korvane_base/simd.hpp"

namespace korvane_core::stream::conv {

namespace {

using Complex = std::complex<float>;
using korvane_base::fft::ComplexBatch;

// a[j] *= w[j], or *= conj(w[j]), for j below count, in place. Both versions compute each value
// with the same operations in the same order (re = ar wr - ai wi, im = ai wr + ar wi, the
// conjugate taken as wi negated), never fused, so they agree bit for bit.
template <bool Conj>
void twiddle_portable(Complex* a_c, const Complex* w_c, std::size_t count) noexcept {
    auto* a = reinterpret_cast<float*>(a_c);
    const auto* w = reinterpret_cast<const float*>(w_c);
    for (std::size_t j = 0; j < count; ++j) {
        const float ar = a[2 * j], ai = a[2 * j + 1], wr = w[2 * j], wi = Conj ? -w[2 * j + 1] : w[2 * j + 1];
        a[2 * j] = ar * wr - ai * wi;
        a[2 * j + 1] = ai * wr + ar * wi;
    }
}

template <bool Conj>
__attribute__((target("avx2"))) void twiddle_avx2(Complex* a_c, const Complex* w_c, std::size_t count) noexcept {
    auto* a = reinterpret_cast<float*>(a_c);
    const auto* w = reinterpret_cast<const float*>(w_c);
    const __m256 flip = _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        const __m256 va = _mm256_loadu_ps(a + 2 * j);
        __m256 vw = _mm256_loadu_ps(w + 2 * j);
        if constexpr (Conj) vw = _mm256_xor_ps(vw, flip);
        const __m256 t1 = _mm256_mul_ps(va, _mm256_moveldup_ps(vw));                         // ar wr, ai wr
        const __m256 t2 = _mm256_mul_ps(_mm256_permute_ps(va, 0xB1), _mm256_movehdup_ps(vw));  // ai wi, ar wi
        _mm256_storeu_ps(a + 2 * j, _mm256_addsub_ps(t1, t2));
    }
    twiddle_portable<Conj>(a_c + j, w_c + j, count - j);
}

template <bool Conj>
void twiddle(Complex* a, const Complex* w, std::size_t count) noexcept {
    if (korvane_base::simd::has_avx2())
        twiddle_avx2<Conj>(a, w, count);
    else
        twiddle_portable<Conj>(a, w, count);
}

}  // namespace

StagedFft::StagedFft()
    : plan_(korvane_base::fft::RealFft<float>::plan_aligned(M)),
      rows_(ROWS * ROW_STRIDE),
      twiddle_(ROWS * ROW_STRIDE),
      join_(ROWS * JOIN_STRIDE),
      forward_rows_(GROUP * M, 0.0f),
      inverse_rows_(GROUP * M, 0.0f) {
    korvane_base::simd::has_avx2();
    for (std::size_t last = 0; last < 2; ++last) {
        const std::size_t count = CHUNK + last;
        join_forward_[last] =
            std::make_unique<const ComplexBatch>(ROWS, count, ROW_STRIDE, JOIN_STRIDE, ComplexBatch::Sign::kForward);
        join_inverse_[last] =
            std::make_unique<const ComplexBatch>(ROWS, count, JOIN_STRIDE, ROW_STRIDE, ComplexBatch::Sign::kBackward);
    }
    for (std::size_t r = 0; r < ROWS; ++r) {
        for (std::size_t k = 0; k < HALF; ++k) {
            const double a = -2.0 * std::numbers::pi * static_cast<double>(r * k) / static_cast<double>(N);
            twiddle_[r * ROW_STRIDE + k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
        }
    }
}

void StagedFft::forward_step(const float* time, Complex* spectrum, std::size_t s) noexcept {
    if (s < ROWS) {
        const std::size_t g = s % GROUP;
        if (g == 0) {
            for (std::size_t m = 0; m < M; ++m) {
                const float* line = time + ROWS * m + s;
                for (std::size_t i = 0; i < GROUP; ++i) forward_rows_[i * M + m] = line[i];
            }
        }
        plan_->forward(forward_rows_.data() + g * M, rows_.data() + s * ROW_STRIDE);
        return;
    }
    // Bins k1 + M k2 of every k2 for this step's k1: the rows twiddled in place (row 0's twiddles
    // are all 1), then joined across the rows.
    const std::size_t chunk = s - ROWS;
    const std::size_t begin = chunk_begin(chunk), count = chunk_size(chunk);
    for (std::size_t r = 1; r < ROWS; ++r)
        twiddle<false>(rows_.data() + r * ROW_STRIDE + begin, twiddle_.data() + r * ROW_STRIDE + begin, count);
    join_forward_[count > CHUNK]->run(rows_.data() + begin, join_.data());
    // Bins up to N / 2 are kept as they are; those above, k = k1 + M k2 with k2 >= ROWS / 2, are
    // the mirror of bin N - k = M (ROWS - k2) - k1 of a real signal, kept conjugated where that
    // bin is not reached directly (k1 = 0 reaches bin N / 2 itself; k1 = M / 2 mirrors onto bins
    // that k2 < ROWS / 2 reach).
    for (std::size_t k2 = 0; k2 < ROWS / 2; ++k2)
        std::copy_n(join_.data() + k2 * JOIN_STRIDE, count, spectrum + begin + M * k2);
    if (begin == 0) spectrum[N / 2] = join_[ROWS / 2 * JOIN_STRIDE];
    const std::size_t first = begin == 0 ? 1 : 0, end = std::min(count, M / 2 - begin);
    for (std::size_t k2 = ROWS / 2; k2 < ROWS; ++k2) {
        const Complex* joined = join_.data() + k2 * JOIN_STRIDE;
        Complex* mirror = spectrum + M * (ROWS - k2) - begin;
        for (std::size_t j = first; j < end; ++j) *(mirror - j) = std::conj(joined[j]);
    }
}

void StagedFft::inverse_step(const Complex* spectrum, float* second_half, std::size_t s) noexcept {
    if (s < CHUNKS) {
        // For this step's k1, each row's bin k1: the 16-point inverse across k2, twiddled back.
        // Bins above N / 2 are read as the conjugates of their mirrors below.
        const std::size_t begin = chunk_begin(s), count = chunk_size(s);
        for (std::size_t k2 = 0; k2 < ROWS / 2; ++k2)
            std::copy_n(spectrum + begin + M * k2, count, join_.data() + k2 * JOIN_STRIDE);
        for (std::size_t k2 = ROWS / 2; k2 < ROWS; ++k2) {
            Complex* point = join_.data() + k2 * JOIN_STRIDE;
            const Complex* mirror = spectrum + M * (ROWS - k2) - begin;
            for (std::size_t j = 0; j < count; ++j) point[j] = std::conj(*(mirror - j));
        }
        if (begin == 0) join_[ROWS / 2 * JOIN_STRIDE] = spectrum[N / 2];
        join_inverse_[count > CHUNK]->run(join_.data(), rows_.data() + begin);
        for (std::size_t r = 1; r < ROWS; ++r)
            twiddle<true>(rows_.data() + r * ROW_STRIDE + begin, twiddle_.data() + r * ROW_STRIDE + begin, count);
        return;
    }
    const std::size_t r = s - CHUNKS, g = r % GROUP;
    Complex* spec = rows_.data() + r * ROW_STRIDE;
    spec[0].imag(0.0f);
    spec[HALF - 1].imag(0.0f);
    if (!plan_->inverse(spec, inverse_rows_.data() + g * M)) korvane_base::fatal("ifft");
    if (g + 1 == GROUP) {
        for (std::size_t m = M / 2; m < M; ++m) {
            float* line = second_half + ROWS * (m - M / 2) + r + 1 - GROUP;
            for (std::size_t i = 0; i < GROUP; ++i) line[i] = inverse_rows_[i * M + m];
        }
    }
}

}  // namespace korvane_core::stream::conv
