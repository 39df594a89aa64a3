#include "korvane_core/loudness/integrated.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "korvane_base/denormals.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane_core::loudness {
namespace {

constexpr double ABSOLUTE_GATE = -70.0;
constexpr double RELATIVE_GATE = -10.0;
// The offset that makes a full-scale 997 Hz sine in one channel read -3.01 LUFS.
constexpr double OFFSET = -0.691;

double block_loudness(double mean_square) { return 10.0 * std::log10(mean_square) + OFFSET; }

}  // namespace

IntegratedMeter::IntegratedMeter(double rate) noexcept : weighting_(rate) {
    if (rate >= LOWEST_MEASURED_RATE) hop_ = korvane_base::saturating_cast<std::size_t>(std::round(0.1 * rate));
}

void IntegratedMeter::add(std::span<const float> left, std::span<const float> right) {
    if (hop_ == 0) return;
    // A take that falls silent leaves the filters ringing down into denormal numbers, where they
    // can stay for the rest of the take at a hundred times the price (minutes for an hour of
    // silence). Flushed to zero, they change no loudness: whatever they add is far below the
    // last bit of any block the gates let through.
    const korvane_base::FlushDenormals flushed;
    // One pass of the filter; each 100 ms hop keeps only its energy, and a 400 ms block is
    // the sum of four hops, so the cost stays linear and the memory one double per hop.
    const std::size_t n = std::min(left.size(), right.size());
    // The filters' state and the sum in locals, and each hop's frames in a loop that calls
    // nothing: across a call (the hop's push_back) they would have to live in memory.
    StereoKWeighting weighting = weighting_;
    double sum = sum_;
    std::size_t in_hop = in_hop_;
    for (std::size_t frame = 0; frame < n;) {
        const std::size_t run = std::min(n - frame, hop_ - in_hop);
        for (std::size_t i = frame; i < frame + run; ++i) sum += weighting.energy(left[i], right[i]);
        frame += run;
        in_hop += run;
        if (in_hop == hop_) {
            energy_.push_back(sum);
            sum = 0.0;
            in_hop = 0;
        }
    }
    weighting_ = weighting;
    sum_ = sum;
    in_hop_ = in_hop;
}

double IntegratedMeter::lufs() const {
    constexpr double nothing = -std::numeric_limits<double>::infinity();
    const std::size_t hops = energy_.size();
    if (hop_ == 0 || hops < 4) return nothing;

    const double block_frames = 4.0 * static_cast<double>(hop_);
    const auto gated_mean = [&](double threshold) {
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t j = 0; j + 3 < hops; ++j) {
            const double z = (energy_[j] + energy_[j + 1] + energy_[j + 2] + energy_[j + 3]) / block_frames;
            if (block_loudness(z) > threshold) {
                sum += z;
                ++count;
            }
        }
        return count == 0 ? 0.0 : sum / static_cast<double>(count);
    };

    const double absolute = gated_mean(ABSOLUTE_GATE);
    const double relative_threshold = std::max(block_loudness(absolute) + RELATIVE_GATE, ABSOLUTE_GATE);
    const double result = block_loudness(gated_mean(relative_threshold));
    return std::isfinite(result) ? result : nothing;
}

double integrated(std::span<const float> left, std::span<const float> right, double rate) {
    IntegratedMeter meter(rate);
    const std::size_t n = std::min(left.size(), right.size());
    meter.add(left.first(n), right.first(n));
    return meter.lufs();
}

}  // namespace korvane_core::loudness
