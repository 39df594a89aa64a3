#include "korvane_core/loudness/true_peak.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include <immintrin.h>

#include "korvane_base/largest_magnitude.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_base/simd.hpp"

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

// The three interpolated values of the window at x, raising peak: sixteen products summed in tap
// order, in floats.
float one_window(const float* x, float peak) noexcept {
    for (const auto& f : taps()) {
        float sum = 0.0f;
        for (std::size_t t = 0; t < TAPS; ++t) sum += f[t] * x[t];
        peak = korvane_base::nan_max(peak, std::abs(sum));
    }
    return peak;
}

// The same for the LANES windows from x on at once, window j in lane j: each lane sums its own
// window's products in the same order with the same roundings as one_window, and a NaN sum leaves
// the peak as it was (maxps returns its second operand when either is NaN), so the peak is the
// one the windows give one by one. Products and sums stay separate instructions: no fused
// multiply-add, whose single rounding would change the bits.
constexpr std::size_t SSE_LANES = 4;
float four_windows(const float* x, float peak) noexcept {
    const Taps& tap = taps();
    const __m128 sign = _mm_set1_ps(-0.0f);
    __m128 sum[3] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    for (std::size_t t = 0; t < TAPS; ++t) {
        const __m128 v = _mm_loadu_ps(x + t);
        for (std::size_t f = 0; f < 3; ++f) sum[f] = _mm_add_ps(sum[f], _mm_mul_ps(_mm_set1_ps(tap[f][t]), v));
    }
    __m128 top = _mm_set1_ps(peak);
    for (const __m128 s : sum) top = _mm_max_ps(_mm_andnot_ps(sign, s), top);
    alignas(16) float lanes[SSE_LANES];
    _mm_store_ps(lanes, top);
    for (float v : lanes) peak = std::max(peak, v);
    return peak;
}

constexpr std::size_t AVX2_LANES = 8;
__attribute__((target("avx2"))) float eight_windows(const float* x, float peak) noexcept {
    const Taps& tap = taps();
    const __m256 sign = _mm256_set1_ps(-0.0f);
    __m256 sum[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (std::size_t t = 0; t < TAPS; ++t) {
        const __m256 v = _mm256_loadu_ps(x + t);
        for (std::size_t f = 0; f < 3; ++f)
            sum[f] = _mm256_add_ps(sum[f], _mm256_mul_ps(_mm256_set1_ps(tap[f][t]), v));
    }
    __m256 top = _mm256_set1_ps(peak);
    for (const __m256 s : sum) top = _mm256_max_ps(_mm256_andnot_ps(sign, s), top);
    alignas(32) float lanes[AVX2_LANES];
    _mm256_store_ps(lanes, top);
    for (float v : lanes) peak = std::max(peak, v);
    return peak;
}

// The largest float not above q: a float exceeds q exactly when it exceeds this.
float float_below(double q) noexcept {
    float f = static_cast<float>(q);
    if (static_cast<double>(f) > q) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

}  // namespace

void TruePeakMeter::Channel::mark(std::span<const float> x, std::uint64_t base, std::uint64_t until, float quiet) {
    const __m128 sign = _mm_set1_ps(-0.0f), limit = _mm_set1_ps(quiet);
    for (; checked + SSE_LANES <= until; checked += SSE_LANES) {
        const __m128 v = _mm_andnot_ps(sign, _mm_loadu_ps(x.data() + (checked - base)));
        if (const int above = _mm_movemask_ps(_mm_cmpgt_ps(v, limit))) {
            loud = checked + static_cast<std::uint64_t>(31 - __builtin_clz(static_cast<unsigned>(above)));
            any_loud = true;
        }
    }
    for (; checked < until; ++checked) {
        if (std::abs(x[checked - base]) > quiet) {
            loud = checked;
            any_loud = true;
        }
    }
}

// A window is skipped only when every sample in it is at most `quiet` (so no interpolated value
// can pass the running peak); the result equals the filter run on every window. The peak only
// rises, so a sample found loud earlier may be quiet by now: that costs a window, never a miss.
// `loud` is the last sample seen above the threshold of its time. Each block's samples raise the
// peak before its windows run, so the threshold skips as much as the block shows it may.
// Windows run a register's width at a time where that many remain: a group is skipped only when
// all its windows would be, and running a quiet window changes no peak, so the groups find what
// the windows one by one find.
void TruePeakMeter::Channel::windows(std::span<const float> x, std::uint64_t base, std::size_t starts, float& peak) {
    if (x.size() < TAPS) return;
    const std::size_t end = std::min(starts, x.size() - TAPS + 1);
    const bool avx2 = korvane_base::simd::has_avx2();
    const std::size_t lanes = avx2 ? AVX2_LANES : SSE_LANES;
    const double gain = window_gain();
    float quiet = float_below(static_cast<double>(peak) / gain);
    for (std::size_t k = 0; k < end;) {
        const std::size_t group = end - k >= lanes ? lanes : 1;
        mark(x, base, base + k + group - 1 + TAPS, quiet);
        if (any_loud && loud >= base + k) {
            const float* at = x.data() + k;
            peak = group == 1 ? one_window(at, peak) : avx2 ? eight_windows(at, peak) : four_windows(at, peak);
            quiet = float_below(static_cast<double>(peak) / gain);
        }
        k += group;
    }
}

void TruePeakMeter::Channel::scan(std::span<const float> x, float& peak) {
    peak = korvane_base::largest_magnitude(x, peak);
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
