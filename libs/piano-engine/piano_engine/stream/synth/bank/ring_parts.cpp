/*
 * Works out where a string partial sits between the channels and how its oscillators turn and
 * decay per sample. The table runs parts_of over the string table once, in order, and parts later
 * finds a ring's entry by index or falls back to parts_of.
 */
#include "piano_engine/stream/synth/bank/ring_parts.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/model/partial.hpp"
#include "piano_engine/stream/stereo_width.hpp"
#include "piano_engine/stream/synth/oscillators/osc.hpp"

namespace piano_engine::stream::synth {

Weights ring_weights(double f, const WeightSettings& s, std::vector<Weights>& scratch) {
    const double spread = s.stereo_spread;
    if (!(spread > 0)) return {1.0f, 1.0f, 0.0f};
    if (s.even_keys) {
        const model::Partial lone{f, 1.0, 0.0, 0.0, 0.0};
        mic_weights(scratch, s, 0, std::span<const model::Partial>(&lone, 1), false);
        return scratch.front();
    }
    // The seed mixes in the exact bits of f, so equal frequencies draw alike. The phase is drawn
    // before the level; swapping the two would move every string.
    korvane_base::SplitMix64 g(std::bit_cast<std::uint64_t>(f) ^ s.seed ^ 0x9E3779B928A89D04ULL);
    const double I = std::max(stereo_width(f, spread), spread * s.stereo_low);
    const double phase = (2.0 * g.uniform() - 1.0) * I * std::numbers::pi;
    const double dB = g.gaussian() * 4.0 * I;
    const double S = std::pow(10.0, dB / 20.0);
    // Scales both channels to the power sum: S = 2 gives U = 0.632 and a right magnitude of 1.265,
    // and 0.4 + 1.6 = 2.
    const double U = std::sqrt(2.0 / (S * S + 1.0));
    return {static_cast<float>(U), static_cast<float>(S * U * std::cos(phase)), static_cast<float>(S * U * std::sin(phase))};
}

RingPartsTable::RingPartsTable(const sympathetic::StringTable& strings, const WeightSettings& settings, double rate)
    : settings_(settings), rate_(rate), rise_free_(decay_step(sympathetic::RISE_DECAY, rate)) {
    std::vector<Weights> scratch;
    const auto entries = strings.entries();
    entries_.reserve(entries.size());
    for (const sympathetic::StringPartial& s : entries) {
        // As the rings of this entry carry it: keys without dampers ring with none.
        const double damper = s.key < sympathetic::FIRST_UNDAMPED ? s.damper_decay : 0.0;
        // Kept in the order of the string table, since a ring's entry number indexes this list.
        // The damper stored is the adjusted one, which parts compares.
        entries_.push_back({parts_of(s.frequency, damper, scratch), s.frequency, damper});
    }
}

RingParts RingPartsTable::parts_of(double frequency, double damper_decay, std::vector<Weights>& scratch) const {
    // A damper decay of 24 at 48000 Hz gives a slope of -0.0005 per sample.
    return {ring_weights(frequency, settings_, scratch), phase_step(frequency, rate_),
            decay_step(sympathetic::RISE_DECAY + damper_decay, rate_), -damper_decay / rate_};
}

RingParts RingPartsTable::parts(const sympathetic::Ring& r, std::vector<Weights>& scratch) const {
    if (r.entry < entries_.size()) {
        const Entry& e = entries_[r.entry];
        // Compares bits, not values, so a near match is worked out afresh.
        if (std::bit_cast<std::uint64_t>(e.frequency) == std::bit_cast<std::uint64_t>(r.frequency) &&
            std::bit_cast<std::uint64_t>(e.damper_decay) == std::bit_cast<std::uint64_t>(r.damper_decay))
            return e.parts;
    }
    return parts_of(r.frequency, r.damper_decay, scratch);
}

}  // namespace piano_engine::stream::synth
