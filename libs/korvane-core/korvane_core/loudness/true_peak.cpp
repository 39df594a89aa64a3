#include "korvane_core/loudness/true_peak.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "korvane_base/numeric.hpp"

namespace korvane_core::loudness {
namespace {

constexpr std::size_t TAPS = 16;
constexpr std::size_t BEFORE = 7;  // taps before the sample that precedes the interpolated point
constexpr std::array<double, 3> FRACTIONS = {0.25, 0.5, 0.75};

using Taps = std::array<std::array<float, TAPS>, FRACTIONS.size()>;

// A windowed sinc per fractional position; the raised cosine reaches 0 eight samples away.
Taps make_taps() {
    Taps taps{};
    for (std::size_t p = 0; p < FRACTIONS.size(); ++p) {
        for (std::size_t t = 0; t < TAPS; ++t) {
            const double d = static_cast<double>(t) - static_cast<double>(BEFORE);
            const double x = std::numbers::pi * (d - FRACTIONS[p]);
            taps[p][t] = static_cast<float>(std::sin(x) / x * 0.5 * (1.0 + std::cos(x / 8.0)));
        }
    }
    return taps;
}

const Taps& taps() {
    static const Taps t = make_taps();
    return t;
}

// No interpolated value exceeds the window's largest sample magnitude times the largest sum of
// absolute taps (about 2: the sinc's side lobes add up), with room for the float sum's rounding,
// which stays far below one part in a thousand over sixteen terms.
double window_gain() {
    static const double gain = [] {
        double largest = 0.0;
        for (const auto& f : taps()) {
            double sum = 0.0;
            for (float t : f) sum += std::abs(static_cast<double>(t));
            largest = std::max(largest, sum);
        }
        return largest * 1.001;
    }();
    return gain;
}

void scan(std::span<const float> x, float& peak) {
    for (float v : x) peak = korvane_base::nan_max(peak, std::abs(v));
    if (x.size() < TAPS) return;
    const Taps& tap = taps();
    const double gain = window_gain();
    // A window is skipped only when every sample in it is at most `quiet` (so no interpolated
    // value can pass the running peak); the result equals the filter run on every window. The
    // peak only rises, so a sample found loud earlier may be quiet by now: that costs a window,
    // never a miss. `loud` is the last sample seen above the threshold of its time.
    std::size_t loud = 0;
    bool any_loud = false;
    double quiet = static_cast<double>(peak) / gain;
    for (std::size_t j = 0; j + 1 < TAPS; ++j) {
        if (static_cast<double>(std::abs(x[j])) > quiet) {
            loud = j;
            any_loud = true;
        }
    }
    for (std::size_t k = 0; k + TAPS <= x.size(); ++k) {
        if (static_cast<double>(std::abs(x[k + TAPS - 1])) > quiet) {
            loud = k + TAPS - 1;
            any_loud = true;
        }
        if (!any_loud || loud < k) continue;
        for (const auto& f : tap) {
            float sum = 0.0f;
            for (std::size_t t = 0; t < TAPS; ++t) sum += f[t] * x[k + t];
            peak = korvane_base::nan_max(peak, std::abs(sum));
        }
        quiet = static_cast<double>(peak) / gain;
    }
}

}  // namespace

double true_peak_db(std::span<const float> left, std::span<const float> right) {
    float peak = 0.0f;
    scan(left, peak);
    scan(right, peak);
    return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -std::numeric_limits<double>::infinity();
}

}  // namespace korvane_core::loudness
