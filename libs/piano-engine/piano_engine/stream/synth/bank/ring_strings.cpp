#include "piano_engine/stream/synth/bank/ring_strings.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "korvane_base/reserve_touched.hpp"
#include "piano_engine/stream/synth/engine.hpp"

namespace piano_engine::stream::synth {
namespace {

// Below this a ring is not worth an oscillator.
constexpr double QUIETEST_RING = 1e-5;

}  // namespace

void ring_strings(Bank& bank, std::span<const sympathetic::Ring> rings, const KeyState& keys, const RingPartsTable& strings,
                  std::vector<Weights>& scratch) {
    const double d = damping_amount(keys.sustain);
    const double rate = strings.rate();
    // Each ring lands at random places of the bank's index and oscillators, which a chord's
    // thousands of rings would otherwise wait for one by one: the strings' entries and the slots
    // of the keys a few rings ahead are asked for first, then, nearer, the oscillators they lead to.
    const auto foresee = [&](std::size_t i, bool element) {
        if (i >= rings.size()) return;
        const sympathetic::Ring& r = rings[i];
        if (!element) strings.foresee(r);
        const std::uint64_t f = std::bit_cast<std::uint64_t>(r.frequency);
        for (const double decay : {r.decay1, r.decay2, sympathetic::RISE_DECAY}) {
            const BankKey key{f, std::bit_cast<std::uint64_t>(decay)};
            if (element)
                bank.foresee_element(key);
            else
                bank.foresee(key);
        }
    };
    constexpr std::size_t SLOTS_AHEAD = 8, ELEMENTS_AHEAD = 4;
    for (std::size_t i = 0; i < SLOTS_AHEAD; ++i) foresee(i, false);
    for (std::size_t i = 0; i < ELEMENTS_AHEAD; ++i) foresee(i, true);
    for (std::size_t i = 0; i < rings.size(); ++i) {
        foresee(i + SLOTS_AHEAD, false);
        foresee(i + ELEMENTS_AHEAD, true);
        const sympathetic::Ring& r = rings[i];
        if (r.amplitude1 + r.amplitude2 < QUIETEST_RING) continue;
        const RingParts parts = strings.parts(r, scratch);
        Hold hold = Hold::free();
        float applied = 0.0f;
        if (r.damper_decay > 0) {
            hold = Hold::on_key(r.key);
            const bool damper_down = r.key < sympathetic::FIRST_UNDAMPED && keys.held[r.key] == 0 && keys.latched[r.key] == 0;
            if (damper_down) applied = static_cast<float>(d);
        }
        const std::uint64_t f = std::bit_cast<std::uint64_t>(r.frequency);
        // Both components' rise twins are one oscillator: it is looked up once. Nothing leaves the
        // bank here, so its position holds.
        std::optional<std::size_t> twin;
        for (const sympathetic::Component& c : {sympathetic::Component{r.amplitude1, r.decay1, r.phase1},
                                                sympathetic::Component{r.amplitude2, r.decay2, r.phase2}}) {
            if (!(c.amplitude > 0)) continue;
            // As Bank::add takes sympathetic::rising(r.frequency, c.amplitude, c.decay,
            // r.damper_decay, c.phase), with the string's parts looked up.
            const double cs = std::cos(c.phase), sn = std::sin(c.phase);
            const BankKey own{f, std::bit_cast<std::uint64_t>(c.decay)};
            const auto found = bank.find(own);
            // A bank that rings out takes no oscillator past its bound: a string that would need
            // one more than it has room for is left out, its rise twin with it.
            if (const std::size_t room = bank.room(); room < 2) {
                const BankKey rise{f, std::bit_cast<std::uint64_t>(sympathetic::RISE_DECAY)};
                if ((found ? 0u : 1u) + (twin || bank.find(rise) ? 0u : 1u) > room) continue;
            }
            const std::size_t at =
                found ? *found
                      : bank.make(own,
                                  decaying_osc(parts.turn, decay_step(c.decay, rate),
                                               decay_step(c.decay + r.damper_decay, rate), parts.slope),
                                  hold, parts.weights);
            bank.excite(at, {c.amplitude * cs, c.amplitude * sn}, applied);
            if (!twin) {
                const BankKey rise{f, std::bit_cast<std::uint64_t>(sympathetic::RISE_DECAY)};
                twin = bank.find(rise);
                if (!twin)
                    twin = bank.make(rise, decaying_osc(parts.turn, strings.rise_free(), parts.rise_damped, parts.slope),
                                     hold, parts.weights);
            }
            const double twin_amplitude = -c.amplitude;
            bank.excite(*twin, {twin_amplitude * cs, twin_amplitude * sn}, applied);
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
    korvane_base::reserve_touched(order, partials * densest);
    // The strongest rings are kept in the spare list and copied back.
    korvane_base::reserve_touched(spare_rings, sympathetic::MOST_RINGS);
    korvane_base::reserve_touched(weights, 1);
    korvane_base::reserve_touched(this->partials, partials);
    korvane_base::reserve_touched(spare_partials, 4 * partials);
    korvane_base::reserve_touched(tones, partials);
    korvane_base::reserve_touched(answer.damped, 4 * partials);
    korvane_base::reserve_touched(answer.undamped, 4 * partials);
}

}  // namespace piano_engine::stream::synth
