/*
 * Turns driving tones into rings on the strings close to them in pitch. The caller fills one level
 * per key with strike_levels or pedal_levels, ring scales each answering string by its key's level
 * and appends to one list, and keep_strongest then cuts that list to MOST_RINGS. Nothing is kept
 * between calls: the lists belong to the caller.
 */
#include "piano_engine/sympathetic/rings.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>
#include <utility>

namespace piano_engine::sympathetic {
namespace {

// How far from a tone a string still answers it, in Hz.
constexpr double REACH = 1.5;

}  // namespace

void strike_levels(std::array<double, model::KEYS>& out, double resonance, double string_ring,
                   const std::array<std::uint32_t, model::KEYS>& held,
                   const std::array<std::uint8_t, model::KEYS>& latched, double d) noexcept {
    for (std::size_t k = 0; k < model::KEYS; ++k) {
        const double x = held[k] != 0 || latched[k] != 0 ? 0.0 : d;
        // Undamped strings ignore both resonance and d. For the others d takes away its share
        // unless the key is held or latched: d = 0.9 leaves a tenth of resonance.
        out[k] = k >= FIRST_UNDAMPED ? string_ring * 0.24 : resonance * (1.0 - x);
    }
}

void pedal_levels(std::array<double, model::KEYS>& out, double resonance, const std::array<std::uint32_t, model::KEYS>& held,
                  const std::array<std::uint8_t, model::KEYS>& latched, double step) noexcept {
    // Strings already free before the pedal moved get 0, so that only those it releases take up
    // sound here.
    for (std::size_t k = 0; k < model::KEYS; ++k)
        out[k] = k >= FIRST_UNDAMPED || held[k] != 0 || latched[k] != 0 ? 0.0 : step * resonance;
}

void ring(const StringTable& table, std::span<const Drive> drives, std::size_t struck, Levels levels, double corner,
          std::vector<Ring>& out) {
    out.clear();
    const std::span<const StringPartial> strings = table.entries();
    for (const Drive& d : drives) {
        const double f = d.frequency;
        const double lo = f - REACH, hi = f + REACH;
        // The binary search relies on the table ascending in frequency.
        const auto first = std::partition_point(strings.begin(), strings.end(),
                                                [lo](const StringPartial& s) { return !(s.frequency > lo); });
        const auto candidate = [&](const StringPartial& s) { return s.key != struck; };
        // Falls linearly from 1 at the same pitch to 0 at REACH: 0.3 Hz off gives 0.8.
        const auto closeness = [f](const StringPartial& s) { return 1.0 - std::fabs(s.frequency - f) / REACH; };
        double S1 = 0, S2 = 0;
        for (auto s = first; s != strings.end() && s->frequency < hi; ++s)
            if (candidate(*s)) {
                const double w = closeness(*s);
                S1 += w;
                S2 += w * w;
            }
        // No string answers, and norm would divide by zero.
        if (!(S2 > 0)) continue;
        // Dividing by the root of S2 shares one tone's strength among its strings: closeness 0.8
        // and 0.6 give S2 = 1 and gains 0.8 and 0.6, while a lone string at 0.6 keeps 0.6.
        const double norm = std::min(S1, 1.0) / std::sqrt(1.0 + std::pow(f / corner, 4.0)) / std::sqrt(S2);
        for (auto s = first; s != strings.end() && s->frequency < hi; ++s) {
            if (!candidate(*s)) continue;
            const double c = levels[s->key] * norm * closeness(*s);
            if (!(c > 0)) continue;
            const double quarter = std::numbers::pi / 2.0;
            out.push_back({d.first.amplitude * c, d.first.decay, d.first.phase - quarter, d.second.amplitude * c, d.second.decay,
                           d.second.phase - quarter, s->frequency, s->key < FIRST_UNDAMPED ? s->damper_decay : 0.0, s->key,
                           static_cast<std::uint32_t>(s - strings.begin())});
        }
    }
}

void keep_strongest(std::vector<Ring>& rings, std::vector<std::uint32_t>& order, std::vector<Ring>& spare) {
    if (rings.size() <= MOST_RINGS) return;
    order.resize(rings.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    const auto sum = [&rings](std::uint32_t i) { return rings[i].amplitude1 + rings[i].amplitude2; };
    // Equal sums keep their index order, so the cut is repeatable.
    sort_stably(order, [&](std::uint32_t a, std::uint32_t b) { return std::weak_order(sum(a), sum(b)) > 0; });
    spare.clear();
    for (std::size_t i = 0; i < MOST_RINGS; ++i) spare.push_back(rings[order[i]]);
    // Copied back rather than swapped, so that only `rings` needs room for every ring a strike
    // can make and `spare` for MOST_RINGS.
    rings.assign(spare.begin(), spare.end());
}

}  // namespace piano_engine::sympathetic
