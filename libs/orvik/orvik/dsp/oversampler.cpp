/*
 * Raises a signal's sample rate by a whole factor and brings it back down, using one windowed-sinc
 * low-pass for both directions. The constructor designs the taps; `up` turns one base-rate sample
 * into `factor_` high-rate ones, and `down` filters a group of those into one sample. Each
 * direction keeps its own history, so the two share only the taps. At factor 1 both pass the
 * sample straight through.
 */
#include "orvik/dsp/oversampler.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "korvane_base/fatal.hpp"
#include "orvik/dot4.hpp"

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
    // 0.47 of the base rate, just under its Nyquist limit of 0.5: factor 4 gives 0.1175.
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
    // Scaling the taps to sum to 1 gives a constant signal unity gain.
    for (std::size_t i = 0; i < tap_count_; ++i) taps_[i] /= sum;
}

void Oversampler::up(double x, std::array<double, kMaxFactor>& out) noexcept {
    if (factor_ == 1) {
        out[0] = x;
        return;
    }
    // The position steps backwards and each sample is written twice, so `h` reads newest first
    // without wrapping.
    up_pos_ = (up_pos_ + kTapsPerPhase - 1) % kTapsPerPhase;
    up_history_[up_pos_] = x;
    up_history_[up_pos_ + kTapsPerPhase] = x;
    const double* h = up_history_.data() + up_pos_;
    // Each phase holds only one in `factor_` of the taps, summing to about 1 / `factor_`; the gain
    // restores the level.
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
    // A short group advances the history by only the samples it has.
    const std::size_t take = std::min({count, static_cast<std::size_t>(factor_), samples.size()});
    for (std::size_t i = 0; i < take; ++i) {
        down_pos_ = (down_pos_ + tap_count_ - 1) % tap_count_;
        down_history_[down_pos_] = samples[i];
        down_history_[down_pos_ + tap_count_] = samples[i];
    }
    // The tap count is a multiple of 12, so of 4.
    return dot4(taps_.data(), down_history_.data() + down_pos_, tap_count_);
}

void Oversampler::fill_down(double value) noexcept {
    // With taps summing to 1, the filter then starts settled at `value`, to rounding, instead of
    // ramping up from older samples.
    std::fill(down_history_.begin(), down_history_.end(), value);
}

unsigned oversampling_factor(std::optional<unsigned> os_switch, double rate) noexcept {
    unsigned factor = std::clamp(os_switch.value_or(2u), 1u, Oversampler::kMaxFactor);
    // High base rates need half the factor: 4 becomes 2, while 1 stays 1.
    if (rate >= 88000.0) factor = std::max(factor / 2, 1u);
    return factor;
}

}  // namespace orvik::dsp
