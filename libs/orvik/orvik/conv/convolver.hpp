#pragma once
#include <array>
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "korvane_base/fft.hpp"

namespace orvik::conv {

// The cabinet convolver: one sample in, one sample out, no latency. The first 64 taps are a
// direct dot product; the rest are uniformly partitioned overlap-save in 64-sample blocks with a
// 128-point transform, whose result for one block plays during the next, exactly when those taps
// start to count. The result is the full linear convolution from the first sample on.
//
// Built off the audio thread from a response it copies (construction allocates and plans the
// transform). `run` is called on the amplifier's audio thread, once per base-rate sample; it
// allocates nothing and takes no lock. Every 64th call does the block's two transforms and the
// spectral products. A copy carries the whole state and shares the immutable plan.
class Convolver {
public:
    static constexpr std::size_t kBlock = 64;

    explicit Convolver(std::span<const double> response);

    double run(double x) noexcept;

    std::size_t taps() const noexcept { return taps_; }

private:
    static constexpr std::size_t kSize = 2 * kBlock;
    static constexpr std::size_t kBins = kBlock + 1;
    // Each spectrum's bins padded with zeros to a multiple of four, so the products run four bins
    // to a vector with no remainder.
    static constexpr std::size_t kStride = (kBins + 3) / 4 * 4;

    void next_block() noexcept;

    std::shared_ptr<const korvane_base::fft::RealFft<double>> fft_;
    std::array<double, kBlock> head_{};          // first taps, reversed, aligned to the newest sample
    std::array<double, 2 * kBlock> history_{};   // ring written twice: contiguous, oldest first from w
    std::size_t w_ = 0;
    std::size_t head_taps_ = 0;
    std::size_t taps_ = 0;

    // Partition j's spectrum (scaled by 1 / kSize, which the unnormalised inverse needs) as split
    // real and imaginary parts, kStride each, one partition after another.
    std::vector<double> part_re_, part_im_;
    // The ring of the last P input spectra, same layout; slot r is the newest.
    std::vector<double> in_re_, in_im_;
    std::size_t partitions_ = 0;
    std::size_t r_ = 0;

    std::array<double, kSize> block_{};  // previous block's input, then the current one's
    std::size_t p_ = 0;
    std::array<double, kBlock> tail_{};  // the partitioned part's output for the current block

    std::array<std::complex<double>, kBins> spectrum_{};
    std::array<double, kSize> time_{};
};

}  // namespace orvik::conv
