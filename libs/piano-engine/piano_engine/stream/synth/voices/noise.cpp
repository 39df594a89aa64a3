/*
 * Adds a strike's noise to a channel one block at a time: random values run through a two-pole
 * filter, then take the fade-in, decay and gain. Filter memory and generator state stay in the
 * struct between calls, so consecutive blocks must be rendered in order to join without a seam.
 */
#include "piano_engine/stream/synth/voices/noise.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/fatal.hpp"
#include "korvane_base/splitmix.hpp"

namespace piano_engine::stream::synth {

void Noise::add(std::span<float> channel, std::size_t n, std::uint64_t age, double fs) noexcept {
    if (channel.size() < n) korvane_base::fatal("noise channel shorter than its samples");
    // Clamping at zero keeps the unsigned subtraction from wrapping once age has passed length.
    const std::uint64_t left = length > age ? length - age : 0;
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(n, left));
    korvane_base::SplitMix64 rng(generator);
    for (std::size_t i = 0; i < m; ++i) {
        const double t = static_cast<double>(age + i);
        // The top 53 bits become a double in [0, 1), then in [-1, 1).
        const double x = static_cast<double>(rng.next() >> 11) * 0x1.0p-53 * 2.0 - 1.0;
        const double y = ((b2 * x2 + b0 * x) - a1 * y1) - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        // At t = 0 with no attack the quotient is 0/0: the fade is then already complete.
        const double q = t / attack;
        const double r = std::isnan(q) ? 1.0 : std::min(q, 1.0);
        const double level = std::exp(((-t) / fs) / time) * r * gain * y;
        channel[i] += static_cast<float>(level);
    }
    generator = rng.state();
}

}  // namespace piano_engine::stream::synth
