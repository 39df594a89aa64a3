#include "korvane_core/loudness/true_peak.hpp"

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

void scan(std::span<const float> x, float& peak) {
    for (float v : x) peak = korvane_base::nan_max(peak, std::abs(v));
    if (x.size() < TAPS) return;
    const Taps& tap = taps();
    for (std::size_t k = 0; k + TAPS <= x.size(); ++k) {
        // Between two samples well under the peak seen so far the signal cannot rise above it:
        // most of a take costs this one comparison.
        const float middle = korvane_base::nan_max(std::abs(x[k + BEFORE]), std::abs(x[k + BEFORE + 1]));
        if (static_cast<double>(peak) > 1.5 * static_cast<double>(middle)) continue;
        for (const auto& f : tap) {
            float sum = 0.0f;
            for (std::size_t t = 0; t < TAPS; ++t) sum += f[t] * x[k + t];
            peak = korvane_base::nan_max(peak, std::abs(sum));
        }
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
