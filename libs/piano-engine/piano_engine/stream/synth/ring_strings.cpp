#include "piano_engine/stream/synth/ring_strings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "korvane_base/reserve_touched.hpp"
#include "korvane_base/splitmix.hpp"
#include "piano_engine/model/partial.hpp"
#include "piano_engine/stream/stereo_width.hpp"
#include "piano_engine/stream/synth/engine.hpp"

namespace piano_engine::stream::synth {
namespace {

// Below this a ring is not worth an oscillator.
constexpr double QUIETEST_RING = 1e-5;

}  // namespace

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

void ring_strings(Bank& bank, std::span<const sympathetic::Ring> rings, const KeyState& keys, const WeightSettings& w,
                  double rate, std::vector<Weights>& scratch) {
    const double d = damping_amount(keys.sustain);
    for (const sympathetic::Ring& r : rings) {
        if (r.amplitude1 + r.amplitude2 < QUIETEST_RING) continue;
        const Weights weights = ring_weights(r.frequency, w, scratch);
        Hold hold = Hold::free();
        float applied = 0.0f;
        if (r.damper_decay > 0) {
            hold = Hold::on_key(r.key);
            const bool damper_down = r.key < sympathetic::FIRST_UNDAMPED && keys.held[r.key] == 0 && keys.latched[r.key] == 0;
            if (damper_down) applied = static_cast<float>(d);
        }
        for (const sympathetic::Component& c : {sympathetic::Component{r.amplitude1, r.decay1, r.phase1},
                                                sympathetic::Component{r.amplitude2, r.decay2, r.phase2}}) {
            if (!(c.amplitude > 0)) continue;
            for (const model::Partial& p : sympathetic::rising(r.frequency, c.amplitude, c.decay, r.damper_decay, c.phase))
                bank.add(p, hold, weights, applied, rate);
        }
    }
}

void RingWork::reserve(std::size_t most, const sympathetic::StringTable& table) {
    // A voice's partials drive the strings (pedal presses walk every partial of a voice); each
    // drive rings the few string partials within 1.5 Hz of it, and the wash model answers each
    // tone with pairs of partials.
    const std::size_t partials = std::max<std::size_t>(most, 512);
    korvane_base::reserve_touched(sources, partials);
    korvane_base::reserve_touched(order, 4 * partials);
    korvane_base::reserve_touched(drives, partials);
    // A drive rings the string partials within 1.5 Hz of it: at most as many as the densest
    // 3 Hz of the table holds.
    const auto strings = table.entries();
    std::size_t densest = 1;
    for (std::size_t lo = 0, hi = 0; hi < strings.size(); ++hi) {
        while (strings[hi].frequency - strings[lo].frequency >= 3.0) ++lo;
        densest = std::max(densest, hi - lo + 1);
    }
    korvane_base::reserve_touched(rings, partials * densest);
    korvane_base::reserve_touched(spare_rings, partials * densest);
    korvane_base::reserve_touched(order, partials * densest);
    // The strongest rings are kept by swapping the two lists: both need the room.
    korvane_base::reserve_touched(spare_rings, sympathetic::MOST_RINGS);
    korvane_base::reserve_touched(weights, 1);
    korvane_base::reserve_touched(this->partials, partials);
    korvane_base::reserve_touched(spare_partials, 4 * partials);
    korvane_base::reserve_touched(tones, partials);
    korvane_base::reserve_touched(answer.damped, 4 * partials);
    korvane_base::reserve_touched(answer.undamped, 4 * partials);
}

}  // namespace piano_engine::stream::synth
