#include "orvik/conv/convolver.hpp"

#include <algorithm>

#include "orvik/dot4.hpp"

namespace orvik::conv {

Convolver::Convolver(std::span<const double> response)
    : fft_(korvane_base::fft::RealFft<double>::plan(kSize)), taps_(response.size()) {
    head_taps_ = std::min(response.size(), kBlock);
    // Reversed and right-aligned, so the dot product always runs over the whole 64-sample window.
    for (std::size_t m = 0; m < head_taps_; ++m) head_[kBlock - 1 - m] = response[m];

    if (response.size() > kBlock) {
        partitions_ = (response.size() - kBlock + kBlock - 1) / kBlock;
        part_re_.assign(partitions_ * kBins, 0.0);
        part_im_.assign(partitions_ * kBins, 0.0);
        in_re_.assign(partitions_ * kBins, 0.0);
        in_im_.assign(partitions_ * kBins, 0.0);
        // Folding the inverse's 1/128 into the partitions is exact: it is a power of two.
        constexpr double kScale = 1.0 / static_cast<double>(kSize);
        for (std::size_t j = 0; j < partitions_; ++j) {
            time_.fill(0.0);
            const std::size_t first = kBlock + j * kBlock;
            const std::size_t count = std::min(kBlock, response.size() - first);
            std::copy_n(response.begin() + static_cast<std::ptrdiff_t>(first), count, time_.begin());
            fft_->forward(time_.data(), spectrum_.data());
            for (std::size_t k = 0; k < kBins; ++k) {
                part_re_[j * kBins + k] = spectrum_[k].real() * kScale;
                part_im_[j * kBins + k] = spectrum_[k].imag() * kScale;
            }
        }
        time_.fill(0.0);
        spectrum_.fill({});
    }
}

double Convolver::run(double x) noexcept {
    history_[w_] = x;
    history_[w_ + kBlock] = x;
    w_ = (w_ + 1) % kBlock;

    const double direct = dot4(head_.data(), history_.data() + w_, kBlock);

    const double t = tail_[p_];
    block_[kBlock + p_] = x;
    if (++p_ == kBlock) next_block();
    return direct + t;
}

void Convolver::next_block() noexcept {
    p_ = 0;
    if (partitions_ > 0) {
        fft_->forward(block_.data(), spectrum_.data());
        r_ = (r_ + partitions_ - 1) % partitions_;
        double* new_re = in_re_.data() + r_ * kBins;
        double* new_im = in_im_.data() + r_ * kBins;
        for (std::size_t k = 0; k < kBins; ++k) {
            new_re[k] = spectrum_[k].real();
            new_im[k] = spectrum_[k].imag();
        }
        std::array<double, kBins> acc_re{}, acc_im{};
        for (std::size_t j = 0; j < partitions_; ++j) {
            const std::size_t slot = (r_ + j) % partitions_;
            const double* xr = in_re_.data() + slot * kBins;
            const double* xi = in_im_.data() + slot * kBins;
            const double* hr = part_re_.data() + j * kBins;
            const double* hi = part_im_.data() + j * kBins;
            for (std::size_t k = 0; k < kBins; ++k) {
                acc_re[k] += xr[k] * hr[k] - xi[k] * hi[k];
                acc_im[k] += xr[k] * hi[k] + xi[k] * hr[k];
            }
        }
        for (std::size_t k = 0; k < kBins; ++k) spectrum_[k] = {acc_re[k], acc_im[k]};
        // A real block's spectrum has real end bins; say so exactly for the inverse.
        spectrum_[0].imag(0.0);
        spectrum_[kBlock].imag(0.0);
        (void)fft_->inverse(spectrum_.data(), time_.data());
        // Overlap-save: only the second half is free of wrap-around.
        std::copy_n(time_.begin() + kBlock, kBlock, tail_.begin());
    }
    std::copy_n(block_.begin() + kBlock, kBlock, block_.begin());
}

}  // namespace orvik::conv
