#include "orvik/conv/convolver.hpp"

#include <algorithm>

#include "korvane_base/simd.hpp"
#include "orvik/dot4.hpp"
#include "orvik/lanes.hpp"

namespace orvik::conv {
namespace {

// The sum over partitions of input spectrum times partition spectrum, bin by bin: each bin takes
// the same operations in the same order in every lane, so the vector width changes no bit. On a
// processor without AVX2 the compiler splits the vectors into halves.
template <std::size_t Stride>
[[gnu::always_inline]] inline void accumulate(const double* in_re, const double* in_im, const double* part_re,
                                              const double* part_im, std::size_t partitions, std::size_t newest,
                                              double* acc_re, double* acc_im) {
    for (std::size_t k = 0; k < Stride; k += 4) {
        Lanes re = {0.0, 0.0, 0.0, 0.0};
        Lanes im = re;
        std::size_t slot = newest;
        for (std::size_t j = 0; j < partitions; ++j) {
            const Lanes xr = load_lanes(in_re + slot * Stride + k);
            const Lanes xi = load_lanes(in_im + slot * Stride + k);
            const Lanes hr = load_lanes(part_re + j * Stride + k);
            const Lanes hi = load_lanes(part_im + j * Stride + k);
            re += xr * hr - xi * hi;
            im += xr * hi + xi * hr;
            if (++slot == partitions) slot = 0;
        }
        store_lanes(acc_re + k, re);
        store_lanes(acc_im + k, im);
    }
}

template <std::size_t Stride>
__attribute__((target("avx2"))) void accumulate_avx2(const double* in_re, const double* in_im,
                                                     const double* part_re, const double* part_im,
                                                     std::size_t partitions, std::size_t newest, double* acc_re,
                                                     double* acc_im) {
    accumulate<Stride>(in_re, in_im, part_re, part_im, partitions, newest, acc_re, acc_im);
}

template <std::size_t Stride>
void accumulate_portable(const double* in_re, const double* in_im, const double* part_re, const double* part_im,
                         std::size_t partitions, std::size_t newest, double* acc_re, double* acc_im) {
    accumulate<Stride>(in_re, in_im, part_re, part_im, partitions, newest, acc_re, acc_im);
}

}  // namespace

Convolver::Convolver(std::span<const double> response)
    : fft_(korvane_base::fft::RealFft<double>::plan(kSize)), taps_(response.size()) {
    head_taps_ = std::min(response.size(), kBlock);
    // Reversed and right-aligned, so the dot product always runs over the whole 64-sample window.
    for (std::size_t m = 0; m < head_taps_; ++m) head_[kBlock - 1 - m] = response[m];

    if (response.size() > kBlock) {
        partitions_ = (response.size() - kBlock + kBlock - 1) / kBlock;
        part_re_.assign(partitions_ * kStride, 0.0);
        part_im_.assign(partitions_ * kStride, 0.0);
        in_re_.assign(partitions_ * kStride, 0.0);
        in_im_.assign(partitions_ * kStride, 0.0);
        // Folding the inverse's 1/128 into the partitions is exact: it is a power of two.
        constexpr double kScale = 1.0 / static_cast<double>(kSize);
        for (std::size_t j = 0; j < partitions_; ++j) {
            time_.fill(0.0);
            const std::size_t first = kBlock + j * kBlock;
            const std::size_t count = std::min(kBlock, response.size() - first);
            std::copy_n(response.begin() + static_cast<std::ptrdiff_t>(first), count, time_.begin());
            fft_->forward(time_.data(), spectrum_.data());
            for (std::size_t k = 0; k < kBins; ++k) {
                part_re_[j * kStride + k] = spectrum_[k].real() * kScale;
                part_im_[j * kStride + k] = spectrum_[k].imag() * kScale;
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
        double* new_re = in_re_.data() + r_ * kStride;
        double* new_im = in_im_.data() + r_ * kStride;
        for (std::size_t k = 0; k < kBins; ++k) {
            new_re[k] = spectrum_[k].real();
            new_im[k] = spectrum_[k].imag();
        }
        // Partition j meets the input spectrum of j blocks ago, slot (r_ + j) mod P.
        alignas(32) std::array<double, kStride> acc_re, acc_im;
        if (korvane_base::simd::has_avx2()) {
            accumulate_avx2<kStride>(in_re_.data(), in_im_.data(), part_re_.data(), part_im_.data(), partitions_, r_,
                                     acc_re.data(), acc_im.data());
        } else {
            accumulate_portable<kStride>(in_re_.data(), in_im_.data(), part_re_.data(), part_im_.data(), partitions_,
                                         r_, acc_re.data(), acc_im.data());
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
