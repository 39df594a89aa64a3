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
// transforms, 32 bins per step; the inverse does the same backwards. Both kinds of sub-transform
// are the FFT library's own, the joins run as one batch per step so that its vector code takes
// several bins at once. Neither direction normalises, as the FFT library's own transform of that
// length.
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
    // Bins joined per step: M / 2 over the steps, the last also taking bin M / 2. A multiple of
    // eight, so that every step's bins start on a 64-byte line as the batches were planned.
    static constexpr std::size_t CHUNK = M / 2 / CHUNKS;
    static_assert(CHUNK * CHUNKS == M / 2 && CHUNK % 8 == 0);
    static constexpr std::size_t JOIN_STRIDE = CHUNK + 8;  // room for CHUNK + 1 bins, whole lines

    // Bins begin, begin + 1, ... of the join's step `chunk`, and how many.
    static constexpr std::size_t chunk_begin(std::size_t chunk) { return CHUNK * chunk; }
    static constexpr std::size_t chunk_size(std::size_t chunk) { return chunk + 1 == CHUNKS ? CHUNK + 1 : CHUNK; }

    std::shared_ptr<const korvane_base::fft::RealFft<float>> plan_;
    // The 16-point joins: [0] for CHUNK bins, [1] for the last step's CHUNK + 1.
    std::unique_ptr<const korvane_base::fft::ComplexBatch> join_forward_[2], join_inverse_[2];
    // Aligned, as the FFT library runs its vector code only on aligned arrays.
    korvane_base::fft::AlignedVector<std::complex<float>> rows_;  // ROWS spectra of HALF bins, ROW_STRIDE apart
    korvane_base::fft::AlignedVector<std::complex<float>> twiddle_;  // e^(-2πi r k / N) at [r ROW_STRIDE + k], k < HALF
    korvane_base::fft::AlignedVector<std::complex<float>> join_;  // ROWS × JOIN_STRIDE: point k2 of bin begin + j at [k2 JOIN_STRIDE + j]
    // Rows gathered from the samples two at a time (each line of samples read once for both), and
    // the inverse's rows kept until two can be written out together, for the same reason. Larger
    // groups save little more and load the steps that gather or write out more than the others.
    static constexpr std::size_t GROUP = 2;
    korvane_base::fft::AlignedVector<float> forward_rows_;  // GROUP rows of M samples
    korvane_base::fft::AlignedVector<float> inverse_rows_;  // GROUP rows of M samples
};

}  // namespace korvane_core::stream::conv
