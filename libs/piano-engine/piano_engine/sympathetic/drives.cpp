#include "piano_engine/sympathetic/drives.hpp"

#include <cmath>
#include <compare>
#include <utility>

namespace piano_engine::sympathetic {
namespace {

// The decay a driving partial may have at most: anything faster is gone before the strings
// take it up.
constexpr double FASTEST_DECAY = 25.0;
constexpr double SAME_TONE_CENTS = 3.0;

// Ascending frequency in a total order, so that a stray NaN cannot break the sort.
template <class List>
auto by_frequency(const List& list) {
    return [&list](std::uint32_t a, std::uint32_t b) { return std::weak_order(list[a].frequency, list[b].frequency) < 0; };
}

// A component takes a joining partial's amplitude and phase when it is louder.
void take_louder(Component& c, const Source& s) noexcept {
    if (s.amplitude > c.amplitude) {
        c.amplitude = s.amplitude;
        c.phase = s.phase;
    }
}

}  // namespace

bool within_cents(double f, double g, double cents) noexcept { return std::fabs(1200.0 * std::log2(f / g)) < cents; }

void drives(std::span<const Source> sources, std::vector<std::uint32_t>& order, std::vector<Drive>& out) {
    out.clear();
    order.clear();
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (sources[i].amplitude > 0 && sources[i].decay <= FASTEST_DECAY) order.push_back(static_cast<std::uint32_t>(i));
    sort_stably(order, by_frequency(sources));
    for (const std::uint32_t i : order) {
        const Source& s = sources[i];
        if (out.empty() || !within_cents(s.frequency, out.back().frequency, SAME_TONE_CENTS)) {
            out.push_back({s.frequency, {s.amplitude, s.decay, s.phase}, {}});
            continue;
        }
        Drive& d = out.back();
        // Partials of one decay are one component: the louder one speaks for them.
        const double m = s.decay * 1e-6;
        if (std::fabs(s.decay - d.first.decay) <= m) take_louder(d.first, s);
        else if (std::fabs(s.decay - d.second.decay) <= m) take_louder(d.second, s);
        else if (s.amplitude > d.second.amplitude) d.second = {s.amplitude, s.decay, s.phase};
        if (d.second.amplitude > d.first.amplitude) std::swap(d.first, d.second);
    }
}

void merge(std::span<const model::Partial> partials, std::vector<std::uint32_t>& order, std::vector<Tone>& out) {
    out.clear();
    order.clear();
    for (std::size_t i = 0; i < partials.size(); ++i)
        if (partials[i].amplitude > 0) order.push_back(static_cast<std::uint32_t>(i));
    sort_stably(order, by_frequency(partials));
    for (const std::uint32_t i : order) {
        const model::Partial& p = partials[i];
        if (!out.empty() && within_cents(p.frequency, out.back().frequency, SAME_TONE_CENTS))
            out.back().amplitude = std::max(out.back().amplitude, p.amplitude);
        else
            out.push_back({p.frequency, p.amplitude});
    }
}

}  // namespace piano_engine::sympathetic
