#pragma once
#include <complex>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "korvane_base/fft.hpp"
#include "korvane_core/pluck/setup.hpp"

namespace korvane_core::stream::strings {

// Gives a finger noise the colour of the pickup it is heard through: the run is centred in a
// power-of-two frame with 2048 samples of room on each side, weighted per frequency by the
// pickup's response blended with the direct sound (`pickup_mix`; a piezo passes everything
// unchanged), and faded in over 5 ms.
//
// Built with the engine (plans every transform length from 8192 up to what the longest run
// needs, tabulates the gains and allocates the work buffers: planning takes the FFT library's
// lock). `shape` then runs on the engine's audio thread and allocates nothing.
class PickupShaper {
public:
    PickupShaper(const pluck::Setup& setup, double rate, std::size_t longest);

    // Shapes the samples in place. A run longer than the one the shaper was built for keeps its
    // tail unshaped but faded like the rest (it cannot happen with the engine's own noises).
    void shape(std::span<double> samples) noexcept;

    // The transform length for a run of n samples: the smallest power of two above n + 4095.
    static std::size_t frame_for(std::size_t n) noexcept;

private:
    struct Size {
        std::shared_ptr<const korvane_base::fft::RealFft<double>> fft;
        std::vector<double> gains;  // per bin, divided by the length (the transform does not normalise)
    };
    std::vector<Size> sizes_;  // 8192, 16384, ...
    korvane_base::fft::AlignedVector<double> frame_;
    korvane_base::fft::AlignedVector<std::complex<double>> spectrum_;
    double fade_ = 1.0;  // samples of the fade-in
};

}  // namespace korvane_core::stream::strings
