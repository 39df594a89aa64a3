#include "korvane_core/loudness/integrated.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "korvane_core/loudness/k_weighting.hpp"
#include "korvane_base/numeric.hpp"

namespace korvane_core::loudness {
namespace {

constexpr double ABSOLUTE_GATE = -70.0;
constexpr double RELATIVE_GATE = -10.0;
// The offset that makes a full-scale 997 Hz sine in one channel read -3.01 LUFS.
constexpr double OFFSET = -0.691;

double block_loudness(double mean_square) { return 10.0 * std::log10(mean_square) + OFFSET; }

}  // namespace

double integrated(std::span<const float> left, std::span<const float> right, double rate) {
    constexpr double nothing = -std::numeric_limits<double>::infinity();
    if (!(rate >= LOWEST_MEASURED_RATE)) return nothing;
    const std::size_t hop = korvane_base::saturating_cast<std::size_t>(std::round(0.1 * rate));
    const std::size_t n = std::min(left.size(), right.size());
    if (hop == 0 || n / 4 < hop) return nothing;

    // One pass of the filter; each 100 ms hop keeps only its energy, and a 400 ms block is
    // the sum of four hops, so the cost stays linear and the memory one double per hop.
    const std::size_t hops = n / hop;
    std::vector<double> energy(hops, 0.0);
    KWeighting wl(rate), wr(rate);
    for (std::size_t i = 0, frame = 0; i < hops; ++i) {
        double sum = 0.0;
        for (std::size_t k = 0; k < hop; ++k, ++frame) {
            const double yl = wl.run(left[frame]);
            const double yr = wr.run(right[frame]);
            sum += yl * yl + yr * yr;
        }
        energy[i] = sum;
    }

    const double block_frames = 4.0 * static_cast<double>(hop);
    const auto gated_mean = [&](double threshold) {
        double sum = 0.0;
        std::size_t count = 0;
        for (std::size_t j = 0; j + 3 < hops; ++j) {
            const double z = (energy[j] + energy[j + 1] + energy[j + 2] + energy[j + 3]) / block_frames;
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

}  // namespace korvane_core::loudness
