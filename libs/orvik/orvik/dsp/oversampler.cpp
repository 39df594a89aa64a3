#include "orvik/dsp/oversampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/fatal.hpp"

namespace orvik::dsp {

namespace {

// The modified Bessel function I0 by its power series, stopped once a term no longer moves the
// sum at double precision.
double bessel_i0(double x) {
    const double y = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k <= 59; ++k) {
        term *= y / (static_cast<double>(k) * static_cast<double>(k));
        if (term < 1e-17 * sum) break;
        sum += term;
    }
    return sum;
}

}  // namespace

Oversampler::Oversampler(unsigned factor) : factor_(std::max(factor, 1u)) {
    if (factor_ > kMaxFactor) korvane_base::fatal("oversampling factor above 8");
    if (factor_ < 2) {
        taps_[0] = 1.0;
        tap_count_ = 1;
        return;
    }
    tap_count_ = kTapsPerPhase * factor_;
    const double n = static_cast<double>(tap_count_);
    const double centre = (n - 1.0) / 2.0;
    const double cutoff = 0.47 / static_cast<double>(factor_);  // cycles per high-rate sample
    constexpr double kBeta = 8.0;
    const double window_norm = bessel_i0(kBeta);
    double sum = 0.0;
    for (std::size_t i = 0; i < tap_count_; ++i) {
        const double t = static_cast<double>(i) - centre;
        const double ideal = t == 0.0 ? 2.0 * cutoff
                                      : std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        const double r = t / centre;
        const double window = bessel_i0(kBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / window_norm;
        taps_[i] = ideal * window;
        sum += taps_[i];
    }
    for (std::size_t i = 0; i < tap_count_; ++i) taps_[i] /= sum;
}

void Oversampler::up(double x, std::array<double, kMaxFactor>& out) noexcept {
    if (factor_ == 1) {
        out[0] = x;
        return;
    }
    up_pos_ = (up_pos_ + kTapsPerPhase - 1) % kTapsPerPhase;
    up_history_[up_pos_] = x;
    up_history_[up_pos_ + kTapsPerPhase] = x;
    const double* h = up_history_.data() + up_pos_;
    const double gain = static_cast<double>(factor_);
    for (std::size_t k = 0; k < factor_; ++k) {
        double acc = 0.0;
        for (std::size_t j = 0; j < kTapsPerPhase; ++j) acc += taps_[k + j * factor_] * h[j];
        out[k] = gain * acc;
    }
}

double Oversampler::down(std::span<const double> samples, std::size_t count) noexcept {
    if (factor_ == 1) {
        if (samples.empty() || count == 0) korvane_base::fatal("oversampler: down without a sample");
        return samples[0];
    }
    const std::size_t take = std::min({count, static_cast<std::size_t>(factor_), samples.size()});
    for (std::size_t i = 0; i < take; ++i) {
        down_pos_ = (down_pos_ + tap_count_ - 1) % tap_count_;
        down_history_[down_pos_] = samples[i];
        down_history_[down_pos_ + tap_count_] = samples[i];
    }
    // Four partial sums (the tap count is a multiple of 12) keep the dependency chain short.
    const double* h = down_history_.data() + down_pos_;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (std::size_t k = 0; k < tap_count_; k += 4) {
        s0 += taps_[k] * h[k];
        s1 += taps_[k + 1] * h[k + 1];
        s2 += taps_[k + 2] * h[k + 2];
        s3 += taps_[k + 3] * h[k + 3];
    }
    return (s0 + s1) + (s2 + s3);
}

void Oversampler::fill_down(double value) noexcept {
    std::fill(down_history_.begin(), down_history_.end(), value);
}

unsigned oversampling_factor(std::optional<unsigned> os_switch, double rate) noexcept {
    unsigned factor = std::clamp(os_switch.value_or(2u), 1u, Oversampler::kMaxFactor);
    if (rate >= 88000.0) factor = std::max(factor / 2, 1u);
    return factor;
}

}  // namespace orvik::dsp
