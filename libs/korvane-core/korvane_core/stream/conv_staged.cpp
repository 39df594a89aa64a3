#include "korvane_core/stream/conv_staged.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "korvane_base/fatal.hpp"

namespace korvane_core::stream::conv {

namespace {

using Complex = std::complex<float>;

// e^(-2πi j / 16) for j below 16.
const std::array<Complex, 16>& unit16() {
    static const std::array<Complex, 16> w = [] {
        std::array<Complex, 16> t{};
        for (std::size_t j = 0; j < 16; ++j) {
            const double a = -2.0 * std::numbers::pi * static_cast<double>(j) / 16.0;
            t[j] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
        }
        return t;
    }();
    return w;
}

// The complex product, written out: the library's operator also checks for infinities on every
// call, which costs more here than the product itself.
inline Complex times(Complex a, Complex b) noexcept {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// The 4-point transform with the negative exponent, in place on a[0], a[s], a[2s], a[3s].
inline void dft4(Complex* a, std::size_t s) noexcept {
    const Complex x0 = a[0], x1 = a[s], x2 = a[2 * s], x3 = a[3 * s];
    const Complex e = x0 + x2, f = x0 - x2, g = x1 + x3, h = x1 - x3;
    const Complex minus_i_h{h.imag(), -h.real()};
    a[0] = e + g;
    a[s] = f + minus_i_h;
    a[2 * s] = e - g;
    a[3 * s] = f - minus_i_h;
}

// The 16-point transform with the negative exponent: A[k] = Σ a[n] e^(-2πi n k / 16), as four
// 4-point transforms of every fourth value, twiddled, then four 4-point transforms across.
void dft16(const Complex* a, Complex* out) noexcept {
    const auto& w = unit16();
    Complex b[16];  // b[4 n2 + k1]
    for (std::size_t n2 = 0; n2 < 4; ++n2) {
        Complex* row = b + 4 * n2;
        for (std::size_t n1 = 0; n1 < 4; ++n1) row[n1] = a[4 * n1 + n2];
        dft4(row, 1);
        for (std::size_t k1 = 1; k1 < 4; ++k1) row[k1] = times(row[k1], w[n2 * k1]);
    }
    for (std::size_t k1 = 0; k1 < 4; ++k1) {
        dft4(b + k1, 4);
        for (std::size_t k2 = 0; k2 < 4; ++k2) out[k1 + 4 * k2] = b[4 * k2 + k1];
    }
}

}  // namespace

StagedFft::StagedFft()
    : plan_(korvane_base::fft::RealFft<float>::plan_aligned(M)), rows_(ROWS * ROW_STRIDE), twiddle_(HALF * ROWS), row_(M, 0.0f) {
    unit16();
    for (std::size_t k = 0; k < HALF; ++k) {
        for (std::size_t r = 0; r < ROWS; ++r) {
            const double a = -2.0 * std::numbers::pi * static_cast<double>(r * k) / static_cast<double>(N);
            twiddle_[k * ROWS + r] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
        }
    }
}

void StagedFft::forward_step(const float* time, Complex* spectrum, std::size_t s) noexcept {
    if (s < ROWS) {
        for (std::size_t m = 0; m < M; ++m) row_[m] = time[ROWS * m + s];
        plan_->forward(row_.data(), rows_.data() + s * ROW_STRIDE);
        return;
    }
    // Bins k1 + 1024 k2 of every k2 for this chunk's k1: the rows twiddled, then joined.
    const std::size_t chunk = s - ROWS;
    const std::size_t begin = HALF * chunk / CHUNKS, end = HALF * (chunk + 1) / CHUNKS;
    Complex in[ROWS], out[ROWS];
    for (std::size_t k1 = begin; k1 < end; ++k1) {
        for (std::size_t r = 0; r < ROWS; ++r) in[r] = times(rows_[r * ROW_STRIDE + k1], twiddle_[k1 * ROWS + r]);
        dft16(in, out);
        for (std::size_t k2 = 0; k2 < ROWS; ++k2) {
            const std::size_t k = k1 + M * k2;
            if (k <= N / 2) {
                spectrum[k] = out[k2];
            } else if (k1 != 0 && k1 != M / 2) {
                spectrum[N - k] = std::conj(out[k2]);  // a real signal's bins mirror
            }
        }
    }
}

void StagedFft::inverse_step(const Complex* spectrum, float* second_half, std::size_t s) noexcept {
    if (s < CHUNKS) {
        // For this chunk's k1, each row's bin k1: the 16-point inverse across k2, twiddled back.
        const std::size_t begin = HALF * s / CHUNKS, end = HALF * (s + 1) / CHUNKS;
        Complex in[ROWS], out[ROWS];
        for (std::size_t k1 = begin; k1 < end; ++k1) {
            // The inverse as the forward transform of the conjugates, conjugated.
            for (std::size_t k2 = 0; k2 < ROWS; ++k2) {
                const std::size_t k = k1 + M * k2;
                in[k2] = k <= N / 2 ? std::conj(spectrum[k]) : spectrum[N - k];
            }
            dft16(in, out);
            for (std::size_t r = 0; r < ROWS; ++r) rows_[r * ROW_STRIDE + k1] = std::conj(times(out[r], twiddle_[k1 * ROWS + r]));
        }
        return;
    }
    const std::size_t r = s - CHUNKS;
    Complex* spec = rows_.data() + r * ROW_STRIDE;
    spec[0].imag(0.0f);
    spec[HALF - 1].imag(0.0f);
    if (!plan_->inverse(spec, row_.data())) korvane_base::fatal("ifft");
    for (std::size_t m = M / 2; m < M; ++m) second_half[ROWS * (m - M / 2) + r] = row_[m];
}

}  // namespace korvane_core::stream::conv
