/*
 * Makes one band of noise by drawing random bins of a half spectrum, weighting them and
 * transforming back to time.
 */
#include "korvane_core/reverb/band_noise.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>

#include "korvane_base/fatal.hpp"
#include "korvane_base/fft.hpp"

namespace korvane_core::reverb {

void band_noise(std::vector<double>& out, korvane_base::SplitMix64& rng, std::size_t length, double rate, unsigned band) {
    const std::size_t n = std::max<std::size_t>(std::bit_ceil(std::max<std::size_t>(length, 1)), 1024);
    std::vector<std::complex<double>> spectrum(n / 2 + 1);
    const double norm = 1.0 / std::sqrt(2.0 * static_cast<double>(n));
    // Bins 0 and n / 2 stay zero, so the full block has no constant offset.
    for (std::size_t k = 1; k < n / 2; ++k) {
        const double f = static_cast<double>(k) * rate / static_cast<double>(n);
        const double u = std::clamp(std::log2(f / 63.0), 0.0, 8.0);
        // The weight is a share of power, hence the root below for amplitude. At u = 2.25, band 2
        // gets 0.75 and band 3 gets 0.25.
        const double weight = 1.0 - std::fabs(u - static_cast<double>(band));
        if (!(weight > 0)) continue;
        const double scale = std::sqrt(weight) * norm;
        const double re = rng.gaussian();
        const double im = rng.gaussian();
        spectrum[k] = {scale * re, scale * im};
    }
    std::vector<double> time(n);
    if (!korvane_base::fft::RealFft<double>::plan(n, korvane_base::fft::Uses::inverse)->inverse(spectrum.data(), time.data())) korvane_base::fatal("ifft");
    // Keeps the first length samples of the longer block.
    time.resize(length);
    out = std::move(time);
}

}  // namespace korvane_core::reverb
