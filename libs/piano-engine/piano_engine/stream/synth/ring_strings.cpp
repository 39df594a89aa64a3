#include "piano_engine/stream/synth/ring_strings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/model/partial.hpp"
#include "piano_engine/stream/stereo_width.hpp"

namespace piano_engine::stream::synth {

Weights ring_weights(double f, const WeightSettings& s, std::vector<Weights>& scratch) {
    const double spread = s.stereo_spread;
    if (!(spread > 0)) return {1.0f, 1.0f, 0.0f};
    if (s.even_keys) {
        const model::Partial lone{f, 1.0, 0.0, 0.0, 0.0};
        mic_weights(scratch, s, 0, std::span<const model::Partial>(&lone, 1), false);
        return scratch.front();
    }
    korvane_base::SplitMix64 g(std::bit_cast<std::uint64_t>(f) ^ s.seed ^ 0x9E3779B928A89D04ULL);
    const double I = std::max(stereo_width(f, spread), spread * s.stereo_low);
    const double phase = (2.0 * g.uniform() - 1.0) * I * std::numbers::pi;
    const double dB = g.gaussian() * 4.0 * I;
    const double S = std::pow(10.0, dB / 20.0);
    const double U = std::sqrt(2.0 / (S * S + 1.0));
    return {static_cast<float>(U), static_cast<float>(S * U * std::cos(phase)), static_cast<float>(S * U * std::sin(phase))};
}

}  // namespace piano_engine::stream::synth
