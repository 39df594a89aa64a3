#pragma once
#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "korvane_base/fft.hpp"

namespace korvane_core::stream::conv {

// The late part's 16384-point real transforms, each cut into STEPS steps of similar cost, so that
// a convolver in short pieces spreads one transform over many of them instead of taking it whole
// in one. The samples are split into 16 interleaved rows (sample 16 m + r in row r): the forward
// transform takes each row's 1024-point transform, then joins them bin by bin with 16-point
// transforms; the inverse does the same backwards. Neither direction normalises, as the FFT
// library's own transform of that length.
//
// Built off the audio thread (plans and buffers); the steps allocate nothing. One transform at a
// time in each direction: the steps of one must run in order 0 to STEPS - 1 before the next
// begins.
class StagedFft {
public:
    static constexpr std::size_t N = 16384;
    static constexpr std::size_t BINS = N / 2 + 1;
    static constexpr std::size_t STEPS = 32;
    // The inverse transform's steps from this one on no longer read its spectrum.
    static constexpr std::size_t SPECTRUM_READ = 16;

    StagedFft();

    // Step s of the transform of N samples into BINS bins.
    void forward_step(const float* time, std::complex<float>* spectrum, std::size_t s) noexcept;

    // Step s of the inverse transform of BINS bins (bins 0 and N/2 taken as real), of which only
    // the second half of the samples is kept: second_half[k] is sample N/2 + k.
    void inverse_step(const std::complex<float>* spectrum, float* second_half, std::size_t s) noexcept;

private:
    static constexpr std::size_t ROWS = 16;
    static constexpr std::size_t M = N / ROWS;     // samples in a row
    static constexpr std::size_t HALF = M / 2 + 1;  // bins of a row's transform
    static constexpr std::size_t ROW_STRIDE = 520;  // HALF rounded up to whole 64-byte lines
    static_assert(ROW_STRIDE >= HALF && ROW_STRIDE * sizeof(std::complex<float>) % korvane_base::fft::kAlignment == 0);
    static constexpr std::size_t CHUNKS = STEPS - ROWS;
    static_assert(SPECTRUM_READ == CHUNKS);

    std::shared_ptr<const korvane_base::fft::RealFft<float>> plan_;
    // Aligned, as the FFT library runs its vector code only on aligned arrays.
    korvane_base::fft::AlignedVector<std::complex<float>> rows_;  // ROWS spectra of HALF bins
    std::vector<std::complex<float>> twiddle_;  // HALF × ROWS: e^(-2πi r k / N) at [k ROWS + r]
    korvane_base::fft::AlignedVector<float> row_;  // M samples
};

}  // namespace korvane_core::stream::conv
