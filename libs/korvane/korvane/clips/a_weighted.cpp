#include "korvane/clips/a_weighted.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <cstddef>
#include <span>
#include <vector>

#include "korvane_base/fft.hpp"

namespace korvane::clips {
namespace {

using Plan = korvane_base::fft::RealFft<double>;

constexpr std::size_t BLOCK = 65536;
constexpr std::size_t ONE_TRANSFORM = 1048576;
constexpr double FLOOR = 1e-30;

// The A curve's poles, squared as double products (20.6 * 20.6 is 424.36000000000007, not 424.36).
constexpr double P1 = 20.6 * 20.6;
constexpr double P2 = 107.7 * 107.7;
constexpr double P3 = 737.9 * 737.9;
constexpr double P4 = 12194.0 * 12194.0;
// The curve's own value at 1 kHz, so that 1 kHz passes at unity.
constexpr double AT_1K = 0.7943411775965269;

double weight(double f) {
    const double f2 = f * f;
    const double r = P4 * f2 * f2 / ((f2 + P1) * std::sqrt((f2 + P2) * (f2 + P3)) * (f2 + P4));
    return r / AT_1K;
}

// The squared weight of every bin of an n-point transform at `rate`, the same for both channels.
std::vector<double> squared_weights(std::size_t n, std::size_t bins, double rate) {
    std::vector<double> out(bins);
    const double dn = static_cast<double>(n);
    for (std::size_t k = 0; k < bins; ++k) {
        // The DC bin is weighted as 1 Hz: enough to make an offset count for almost nothing.
        const double w = weight(std::max(static_cast<double>(k) * rate / dn, 1.0));
        out[k] = w * w;
    }
    return out;
}

// The scratch of one measurement: a transform's input and output, written whole before they
// are read, so never cleared (at a million frames that would cost a fifth of the transform), and
// shared by both channels and every block, so their pages are touched once.
struct Scratch {
    explicit Scratch(const Plan& plan)
        : input(std::make_unique_for_overwrite<double[]>(plan.size())),
          spectrum(std::make_unique_for_overwrite<std::complex<double>[]>(plan.bins())) {}
    std::unique_ptr<double[]> input;
    std::unique_ptr<std::complex<double>[]> spectrum;
};

// The weighted one-sided power of one channel's first n frames (zeros past its end) added to
// `sum`. No window: the clips are whole takes, not frames of a stream.
void add_channel(const Plan& plan, std::span<const double> weights, std::span<const float> samples, Scratch& scratch,
                 double& sum) {
    const std::size_t n = plan.size();
    const std::size_t taken = std::min(n, samples.size());
    double* x = scratch.input.get();
    std::copy_n(samples.begin(), taken, x);
    std::fill(x + taken, x + n, 0.0);
    const std::complex<double>* spectrum = scratch.spectrum.get();
    plan.forward(x, scratch.spectrum.get());
    for (std::size_t k = 0; k < plan.bins(); ++k) {
        const double re = spectrum[k].real(), im = spectrum[k].imag();
        sum += (re * re + im * im) * weights[k];
    }
}

// Both channels' weighted power over one transform of the plan's length, divided by 2 n^2 so
// that a full-scale sine in both channels reads -6.02 dB, as its power 0.5 per channel says.
double mean_power(const Plan& plan, std::span<const double> weights, std::span<const float> left,
                  std::span<const float> right, Scratch& scratch) {
    double sum = 0.0;
    add_channel(plan, weights, left, scratch, sum);
    add_channel(plan, weights, right, scratch, sum);
    const double n = static_cast<double>(plan.size());
    return sum / (2.0 * n * n);
}

double decibels(double power) { return 10.0 * std::log10(power + FLOOR); }

}  // namespace

double a_weighted_db(const Clip& clip, double rate) {
    const std::size_t frames = clip.left.size();
    const std::span<const float> left(clip.left);
    const std::span<const float> right(clip.right);
    if (frames <= ONE_TRANSFORM) {
        // One transform of exactly the clip's length, whatever it factors into; a plan of our
        // own, since clip lengths are all different and a shared plan would stay for good.
        const auto plan = Plan::plan_unshared(std::max<std::size_t>(frames, 2));
        const auto weights = squared_weights(plan->size(), plan->bins(), rate);
        Scratch scratch(*plan);
        return decibels(mean_power(*plan, weights, left, right, scratch));
    }
    // Long clips in whole blocks, so memory stays bounded and every transform is a power of two.
    // The blocks' powers are averaged before the floor is added, once: adding it to every block's
    // level as well would lift a long silence to -297 dB, where every silence reads -300.
    const std::size_t blocks = frames / BLOCK;
    const auto plan = Plan::plan_unshared(BLOCK);
    const auto weights = squared_weights(BLOCK, plan->bins(), rate);
    Scratch scratch(*plan);
    double sum = 0.0;
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::size_t at = b * BLOCK;
        const auto r = at < right.size() ? right.subspan(at, std::min(BLOCK, right.size() - at)) : std::span<const float>();
        sum += mean_power(*plan, weights, left.subspan(at, BLOCK), r, scratch);
    }
    return decibels(sum / static_cast<double>(blocks));
}

}  // namespace korvane::clips
