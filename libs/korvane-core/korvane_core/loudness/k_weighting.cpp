#include "korvane_core/loudness/k_weighting.hpp"

#include <cmath>

namespace korvane_core::loudness {
namespace {

// The shelf and high-pass of ITU-R BS.1770, redesigned for any rate from their analogue
// prototypes (1681.97 Hz shelf, 38.14 Hz high-pass), so 44.1 kHz and 96 kHz takes weigh alike.
constexpr double SHELF_PI_F = 5284.078578647628;  // pi * 1681.974450955533
constexpr double SHELF_VH = 1.5848647011308556;
constexpr double SHELF_VB = 1.2587209302325617;
constexpr double SHELF_Q = 0.7071752369554196;
constexpr double HIGH_PASS_PI_F = 119.8061151453059;  // pi * 38.13547087602444
constexpr double HIGH_PASS_Q = 0.5003270373238773;

}  // namespace

KWeighting::Coefficients KWeighting::shelf(double rate) noexcept {
    const double k = std::tan(SHELF_PI_F / rate);
    const double a0 = 1.0 + k / SHELF_Q + k * k;
    return {(SHELF_VH + SHELF_VB * k / SHELF_Q + k * k) / a0, 2.0 * (k * k - SHELF_VH) / a0,
            (SHELF_VH - SHELF_VB * k / SHELF_Q + k * k) / a0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / SHELF_Q + k * k) / a0};
}

KWeighting::Coefficients KWeighting::high_pass(double rate) noexcept {
    const double k = std::tan(HIGH_PASS_PI_F / rate);
    const double a0 = 1.0 + k / HIGH_PASS_Q + k * k;
    return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / HIGH_PASS_Q + k * k) / a0};
}

KWeighting::KWeighting(double rate) noexcept : shelf_{shelf(rate)}, high_pass_{high_pass(rate)} {}

}  // namespace korvane_core::loudness
