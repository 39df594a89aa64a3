#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "korvane_core/pluck/setup.hpp"

namespace korvane_core::pluck {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kPickupCapacitance = 7e-10;  // F, the coil's own capacitance
constexpr double kToneCapacitor = 2.2e-8;     // F
constexpr double kTonePot = 500000.0;         // Ω at full turn
// What the open tone branch still loads the pickup with at high frequencies (1/R of the pot at
// full turn is 2e-6 S), subtracted from the coil's loss so the resonance keeps the knob's Q.
constexpr double kOpenToneLoad = 2e-6;

}  // namespace

double Setup::pickup_gain(double freq) const noexcept {
    const double f0 = pickup_hz;
    const double q = pickup_q;
    const double t = pickup_tone;
    if (pickup_circuit) {
        const double c = kPickupCapacitance;
        const double l = 1.0 / ((kTwoPi * f0) * (kTwoPi * f0) * c);
        const double z = std::sqrt(l / c);
        const double loss = std::max(1.0 / (z * q) - kOpenToneLoad, 0.0);
        // An audio-taper pot: 0 to 500 kΩ along 100^t.
        const double pot = (std::pow(100.0, std::clamp(t, 0.0, 1.0)) - 1.0) * kTonePot / 99.0;
        const double w = kTwoPi * freq;
        const std::complex<double> jw_ct(0.0, w * kToneCapacitor);
        const std::complex<double> load =
            std::complex<double>(loss, w * c) + jw_ct / (1.0 + jw_ct * pot);
        return 1.0 / std::abs(1.0 + std::complex<double>(0.0, w * l) * load);
    }
    // The older law: a second-order peak that the tone knob lowers and flattens.
    const double f1 = f0 / std::sqrt(99.0 * (1.0 - t) * (1.0 - t) + 1.0);
    const double q1 = (q - 0.5) * t * t + 0.5;
    const double y = freq / f1;
    const double y_q = y / q1;
    const double one_minus = 1.0 - y * y;
    return 1.0 / std::sqrt(y_q * y_q + one_minus * one_minus);
}

}  // namespace korvane_core::pluck
