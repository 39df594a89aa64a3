#include "korvane_core/loudness/true_peak.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "korvane_base/numeric.hpp"

namespace korvane_core::loudness {
namespace {

constexpr std::size_t TAPS = TruePeakMeter::TAPS;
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

}  // namespace

// A window is skipped only when every sample in it is at most `quiet` (so no interpolated value
// can pass the running peak); the result equals the filter run on every window. The peak only
// rises, so a sample found loud earlier may be quiet by now: that costs a window, never a miss.
// `loud` is the last sample seen above the threshold of its time. Each block's samples raise the
// peak before its windows run, so the threshold skips as much as the block shows it may.
void TruePeakMeter::Channel::windows(std::span<const float> x, std::uint64_t base, std::size_t starts, float& peak) {
    if (x.size() < TAPS) return;
    const std::size_t end = std::min(starts, x.size() - TAPS + 1);
    const Taps& tap = taps();
    const double gain = window_gain();
    double quiet = static_cast<double>(peak) / gain;
    for (std::size_t k = 0; k < end; ++k) {
        for (; checked < base + k + TAPS; ++checked) {
            if (static_cast<double>(std::abs(x[checked - base])) > quiet) {
                loud = checked;
                any_loud = true;
            }
        }
        if (!any_loud || loud < base + k) continue;
        for (const auto& f : tap) {
            float sum = 0.0f;
            for (std::size_t t = 0; t < TAPS; ++t) sum += f[t] * x[k + t];
            peak = korvane_base::nan_max(peak, std::abs(sum));
        }
        quiet = static_cast<double>(peak) / gain;
    }
}

void TruePeakMeter::Channel::scan(std::span<const float> x, float& peak) {
    for (float v : x) peak = korvane_base::nan_max(peak, std::abs(v));
    if (x.empty()) return;
    // The windows that begin in the kept tail, now that the samples after it have come.
    if (kept > 0) {
        std::array<float, 2 * (TAPS - 1)> joint{};
        const std::size_t more = std::min(x.size(), TAPS - 1);
        std::copy_n(tail.begin(), kept, joint.begin());
        std::copy_n(x.begin(), more, joint.begin() + static_cast<std::ptrdiff_t>(kept));
        windows(std::span(joint).first(kept + more), seen - kept, kept, peak);
    }
    windows(x, seen, x.size(), peak);
    // The last samples, whose windows need samples still to come.
    const std::size_t keep = std::min(TAPS - 1, kept + x.size());
    if (x.size() >= keep) {
        std::copy(x.end() - static_cast<std::ptrdiff_t>(keep), x.end(), tail.begin());
    } else {
        const std::size_t from_tail = keep - x.size();
        std::copy_n(tail.begin() + static_cast<std::ptrdiff_t>(kept - from_tail), from_tail, tail.begin());
        std::copy(x.begin(), x.end(), tail.begin() + static_cast<std::ptrdiff_t>(from_tail));
    }
    kept = keep;
    seen += x.size();
}

void TruePeakMeter::add(std::span<const float> left, std::span<const float> right) {
    left_.scan(left, peak_);
    right_.scan(right, peak_);
}

double TruePeakMeter::db() const {
    return peak_ > 0.0f ? 20.0 * std::log10(static_cast<double>(peak_)) : -std::numeric_limits<double>::infinity();
}

double true_peak_db(std::span<const float> left, std::span<const float> right) {
    TruePeakMeter meter;
    meter.add(left, right);
    return meter.db();
}

}  // namespace korvane_core::loudness
