/*
 * Turns what a struck note sounds into partials for the strings of other keys, by two routes that
 * each clear and refill an Answer. excite takes the tones one by one, finds the strings close to
 * each by binary search in the frequency-sorted table, writes rising pairs and then trims each
 * list. wash goes the other way round: it sorts the note's partials by frequency and asks, for
 * each string, which partial reaches it best. Both split the strings at FIRST_UNDAMPED, with a
 * level for each side and no damper decay on the undamped one. The scratch vectors carry nothing
 * from one call to the next.
 */
#include "piano_engine/sympathetic/wash.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/sympathetic/rings.hpp"

namespace piano_engine::sympathetic {
namespace {

constexpr double TWO_PI = 6.283185307179586;
constexpr double REACH_CENTS = 4.0;
constexpr std::size_t MOST_PAIRS = 80;
constexpr double WASH_TOP_HZ = 3000.0;

// Appends both halves next to each other. keep_loudest_pairs relies on that: it takes partials 2i
// and 2i + 1 as pair i.
void add_pair(std::vector<model::Partial>& list, double f, double amplitude, double decay, double extra, double phase) {
    for (const model::Partial& p : rising(f, amplitude, decay, extra, phase)) list.push_back(p);
}

// The MOST_PAIRS pairs whose first partial is loudest, loudest first (ties in their order).
void keep_loudest_pairs(std::vector<model::Partial>& list, std::vector<std::uint32_t>& order,
                        std::vector<model::Partial>& spare) {
    const std::size_t pairs = list.size() / 2;
    if (pairs <= MOST_PAIRS) return;
    order.resize(pairs);
    for (std::size_t i = 0; i < pairs; ++i) order[i] = static_cast<std::uint32_t>(i);
    const auto loudness = [&list](std::uint32_t i) { return std::fabs(list[2 * i].amplitude); };
    sort_stably(order, [&](std::uint32_t a, std::uint32_t b) { return std::weak_order(loudness(a), loudness(b)) > 0; });
    spare.clear();
    for (std::size_t i = 0; i < MOST_PAIRS; ++i) {
        spare.push_back(list[2 * order[i]]);
        spare.push_back(list[2 * order[i] + 1]);
    }
    // The swap hands the old storage to `spare`, so both vectors keep room for later calls.
    std::swap(list, spare);
}

}  // namespace

void excite(const StringTable& table, std::span<const Tone> tones, std::size_t struck, AnswerLevels levels, Answer& out,
            std::vector<std::uint32_t>& order, std::vector<model::Partial>& spare) {
    out.damped.clear();
    out.undamped.clear();
    const double damped_level = levels.resonance * 0.12, undamped_level = levels.string_ring * 0.12;
    const double reach = std::pow(2.0, REACH_CENTS / 1200.0);
    const std::span<const StringPartial> strings = table.entries();
    for (const Tone& t : tones) {
        if (!(t.amplitude > 0)) continue;
        const double lo = t.frequency / reach, hi = t.frequency * reach;
        auto s = std::partition_point(strings.begin(), strings.end(), [lo](const StringPartial& x) { return x.frequency < lo; });
        for (; s != strings.end() && s->frequency <= hi; ++s) {
            if (s->key == struck) continue;
            // Closeness falls in a straight line from 1 on the tone to 0 at REACH_CENTS: a string
            // 2 cents off gets 1 - 0.25 x 2 = 0.5. The 0.25 is 1 / REACH_CENTS, so the two must
            // change together. Rounding at the edge can give 0 or a little less, which the level
            // test below drops.
            const double w = 1.0 - 0.25 * std::fabs(1200.0 * std::log2(s->frequency / t.frequency));
            const bool damped = s->key < FIRST_UNDAMPED;
            const double level = w * (damped ? damped_level : undamped_level);
            if (!(level > 0)) continue;
            // A fixed phase per string: the same string always starts the same way.
            const double x = s->frequency * 0.6180339;
            // Only the fraction of x counts: 440 Hz gives x = 271.93, so 0.93 of a turn.
            const double phase = (x - std::floor(x)) * TWO_PI;
            add_pair(damped ? out.damped : out.undamped, s->frequency, level * t.amplitude, s->decay,
                     damped ? s->damper_decay : 0.0, phase);
        }
    }
    keep_loudest_pairs(out.damped, order, spare);
    keep_loudest_pairs(out.undamped, order, spare);
}

void wash(const StringTable& table, std::span<const model::Partial> partials, std::size_t struck, double wash,
          AnswerLevels levels, std::uint64_t note_seed, Answer& out, std::vector<std::uint32_t>& order,
          std::vector<Tone>& heard) {
    out.damped.clear();
    out.undamped.clear();
    if (!(wash > 0)) return;
    const double damped_level = wash * 0.05 * levels.resonance, undamped_level = wash * 0.05 * levels.string_ring;
    if (!(damped_level > 0) && !(undamped_level > 0)) return;
    order.clear();
    for (std::size_t i = 0; i < partials.size(); ++i)
        if (partials[i].amplitude > 0) order.push_back(static_cast<std::uint32_t>(i));
    if (order.empty()) return;
    // The binary search in `heard` below needs ascending frequency.
    sort_stably(order, [&](std::uint32_t a, std::uint32_t b) {
        return std::weak_order(partials[a].frequency, partials[b].frequency) < 0;
    });
    heard.clear();
    for (const std::uint32_t i : order) heard.push_back({partials[i].frequency, partials[i].amplitude});

    korvane_base::SplitMix64 g(note_seed ^ 0x9E3779B94514E604ULL);
    const double quarter_octave = std::pow(2.0, 0.25);
    for (const StringPartial& s : table.entries()) {
        if (s.frequency > WASH_TOP_HZ) break;
        if (s.key == struck) continue;
        const bool damped = s.key < FIRST_UNDAMPED;
        const double level = damped ? damped_level : undamped_level;
        if (!(level > 0)) continue;
        const double lo = s.frequency / quarter_octave, hi = s.frequency * quarter_octave;
        // The best single partial counts, not the sum, so a crowd of partials near one string does
        // not add up. The weight reaches 0 a quarter octave away: a partial one semitone off
        // counts 1 - 4/12, about two thirds.
        double x = 0;
        auto q = std::partition_point(heard.begin(), heard.end(), [lo](const Tone& t) { return t.frequency < lo; });
        for (; q != heard.end() && q->frequency <= hi; ++q)
            x = std::max(x, q->amplitude * (1.0 - 4.0 * std::fabs(std::log2(q->frequency / s.frequency))));
        if (!(x > 0)) continue;
        // One draw for each string kept, in table order, so the same seed and inputs repeat the
        // same phases. A skipped string draws nothing, so a change in which strings pass shifts
        // the phases of those after it.
        const double phase = TWO_PI * g.uniform();
        (damped ? out.damped : out.undamped).push_back({s.frequency, x * level, s.decay, damped ? s.damper_decay : 0.0, phase});
    }
}

}  // namespace piano_engine::sympathetic
