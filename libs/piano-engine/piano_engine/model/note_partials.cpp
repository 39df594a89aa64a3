/*
 * Lays out a note's partials by rule, then looks up a measured level and decay for each.
 * excitation_partials must run first, because measured_partials walks its list and adds one entry
 * per partial, empty where the tables have nothing. Each lookup goes through Reader for one table
 * and with_evened for a table and its twin; the results are blended toward the top table and last,
 * for a piano, toward the ring table.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "piano_engine/model/note_work.hpp"
#include "piano_engine/ring/ring.hpp"

namespace piano_engine::model::note {
namespace {

using voicing::Measured;
using voicing::Voicing;

// dB per neper: a slope in dB/s over this is a decay rate in 1/s.
constexpr double DB_PER_NEPER = 8.685889638065035;

// Moves by equal ratios, so both ends must be positive: halfway from 2 to 8 is 4.
double geometric(double from, double to, double share) noexcept { return from * std::pow(to / from, share); }

// How one measured table is read for this note: the note's own record (the every-key table),
// the nearest measured key shifted to the note, or between the measured keys around it.
struct Reader {
    std::uint8_t note;
    double velocity;
    // Takes precedence over nearest: only a record for exactly this note will do.
    bool own;
    bool nearest;

    std::optional<Measured> operator()(const Voicing* table, std::size_t n, double f) const noexcept {
        if (!table) return std::nullopt;
        if (own) {
            // The binary search relies on the records being sorted by note.
            const auto it = std::lower_bound(table->notes.begin(), table->notes.end(), note,
                                             [](const auto& rec, std::uint8_t m) { return rec.first < m; });
            if (it == table->notes.end() || it->first != note) return std::nullopt;
            const auto amp = Voicing::amp(it->second.amp_db, table->velocities, velocity, n);
            const auto decay = Voicing::decay_at(it->second, table->velocities, velocity, f);
            if (!amp || !decay) return std::nullopt;
            return Measured{*amp, decay->sigma_after, decay->prompt_ratio, decay->after_db};
        }
        if (!nearest) return table->partial(note, velocity, n, f);
        if (table->notes.empty()) return std::nullopt;
        std::uint8_t best = table->notes.front().first;
        // The strict comparison keeps the earlier record when two keys are equally near.
        for (const auto& rec : table->notes)
            if (std::abs(static_cast<int>(rec.first) - note) < std::abs(static_cast<int>(best) - note)) best = rec.first;
        // An octave above the measured key g is 2: a partial at 880 Hz is looked up at 440 Hz and
        // its decay rate doubled. The prompt ratio, being relative, needs no scaling.
        const double g = std::exp2((static_cast<double>(note) - static_cast<double>(best)) / 12.0);
        const auto r = table->partial(best, velocity, n, f / g);
        if (!r) return std::nullopt;
        return Measured{r->amp_db, g * r->sigma_after, r->prompt_ratio, r->after_db};
    }
};

// A record and its evened twin mixed by the evening share: decays from both, levels from the first.
std::optional<Measured> with_evened(const Reader& rec, const Voicing* plain, const Voicing* evened, double e,
                                    std::size_t n, double f) noexcept {
    // Without an evened record the plain one stands alone; without a plain one there is nothing,
    // even if the twin has a value.
    if (e > 0 && e < 1 && evened) {
        const auto r1 = rec(plain, n, f);
        const auto r2 = rec(evened, n, f);
        if (r1 && r2)
            return Measured{r1->amp_db, geometric(r1->sigma_after, r2->sigma_after, e), geometric(r1->prompt_ratio, r2->prompt_ratio, e),
                            r1->after_db + e * (r2->after_db - r1->after_db)};
        return r1;
    }
    // At a share of 1 the evened table is read by itself, levels included.
    return e > 0 && evened ? rec(evened, n, f) : rec(plain, n, f);
}

}  // namespace

void excitation_partials(Work& w) {
    w.w_h = w.build >= 0.5 ? std::sqrt(std::max(w.knob("hammer_weight"), 0.1)) : 1.0;
    // The table must be set by now, but it may be shorter than the note: partials beyond its end
    // keep the rule's amplitude and phase 0.
    const StrikeTable& strike = *w.strike;
    for (std::size_t n = 1; n <= w.limits.partials; ++n) {
        const double nn = static_cast<double>(n);
        // Stiffness stretches the series: with f0 = 100 and B = 0.0004 the tenth partial lies at
        // 1000 * sqrt(1.04), about 1019.8 Hz.
        const double f = nn * w.f0 * std::sqrt(1.0 + w.B * nn * nn);
        // Frequencies rise with n, so the rest would be too high as well. Stopping here leaves no
        // gaps: entry i is partial i + 1.
        if (f > w.f_max) break;
        double x = w.model.pluck && w.pluck
                       ? w.model.pluck->amplitude(static_cast<unsigned>(n), f, w.pluck->second) / (1.0 + (70.0 / f) * (70.0 / f))
                       : w.model.excitation(static_cast<unsigned>(n), f, w.hammer);
        double phase = 0;
        if (n <= strike.size()) {
            const auto [amplitude, start] = strike[n - 1];
            // Mixes on a log scale, h_m = 0 keeping the rule and 1 taking the table. The floors
            // keep a zero amplitude from giving an infinite logarithm.
            x = std::exp((1.0 - w.h_m) * std::log(std::max(x, 1e-30)) + w.h_m * std::log(std::max(amplitude, 1e-30)));
            phase = w.h_m * start;
        }
        w.excitation.push_back({f, x, phase});
    }
    if (w.model.pluck && !w.excitation.empty()) {
        // A pluck carries the energy the rule's hammer would; only its spectrum is the pluck's.
        double rule = 0, plucked = 0;
        for (std::size_t i = 0; i < w.excitation.size(); ++i) {
            const double e = w.model.excitation(static_cast<unsigned>(i + 1), w.excitation[i].frequency, w.hammer);
            rule += e * e;
            plucked += w.excitation[i].amplitude * w.excitation[i].amplitude;
        }
        if (plucked > 0) {
            const double g = std::sqrt(rule / plucked);
            for (Excitation& e : w.excitation) e.amplitude *= g;
        }
    }
    // Halves every 32 keys and shortens as v grows: k = 32 and v = 0.5 give 0.002.
    w.tau = 0.004 * std::exp2(-static_cast<double>(w.k) / 32.0) * (1.25 - 0.5 * w.v);
}

void measured_partials(Work& w) {
    const double bk = w.knob("between_keys");
    bool between = false;
    // True only for a guitar note strictly inside the measured range that has no record of its
    // own.
    if (w.guitar && !w.guitar->notes.empty() && w.m > w.guitar->notes.front().first && w.m < w.guitar->notes.back().first) {
        between = std::none_of(w.guitar->notes.begin(), w.guitar->notes.end(), [&](const auto& rec) { return rec.first == w.m; });
    }
    const Voicing* own = nullptr;
    bool nearest = false;
    const Voicing *family_main, *family_top, *family_evened, *family_top_evened;
    if (bk >= 2.5 && !between) {
        if (const Voicing* every = Voicing::every_key()) {
            if (std::any_of(every->notes.begin(), every->notes.end(), [&](const auto& rec) { return rec.first == w.m; })) own = every;
        }
        family_main = Voicing::grand();
        family_top = Voicing::grand_top();
        family_evened = Voicing::grand_evened();
        family_top_evened = Voicing::grand_top_evened();
    } else {
        // From 0.5 up the clean tables are used, from 1.5 up also the nearest key instead of a
        // reading between keys. A guitar note between its keys lands here at high settings too, so
        // that nearest is set for it.
        nearest = bk >= 1.5;
        const bool clean = bk >= 0.5;
        family_main = clean ? Voicing::grand_clean() : Voicing::grand();
        family_top = clean ? Voicing::grand_top_clean() : Voicing::grand_top();
        family_evened = clean ? Voicing::grand_clean_evened() : Voicing::grand_evened();
        family_top_evened = clean ? Voicing::grand_top_clean_evened() : Voicing::grand_top_evened();
    }
    // A note's own record is used unmixed, with no top or evened table; a guitar's table likewise
    // replaces the whole family below.
    const Voicing* main = own ? own : family_main;
    const Voicing* top = own ? nullptr : family_top;
    const Voicing* evened = own ? nullptr : family_evened;
    const Voicing* top_evened = own ? nullptr : family_top_evened;
    if (w.guitar) {
        main = w.guitar;
        top = evened = top_evened = nullptr;
    }
    if (w.t <= 0 || !main) return;
    w.own_record = own != nullptr;

    const Reader rec{w.m, static_cast<double>(w.vc), own != nullptr, nearest};
    const double e = std::clamp(w.knob("even_keys"), 0.0, 1.0);
    const double fall = w.knob("treble_fall");
    w.measured.reserve(w.excitation.size());
    for (std::size_t i = 0; i < w.excitation.size(); ++i) {
        const std::size_t n = i + 1;
        const double f = w.excitation[i].frequency;
        const auto main_rec = with_evened(rec, main, evened, e, n, f);
        if (fall > 0 && top) {
            const auto top_rec = with_evened(rec, top, top_evened, e, n, f);
            if (main_rec && top_rec) {
                // Levels blend linearly in dB, rates by ratio: -20 and -30 dB at a fall of 0.25
                // give -22.5 dB.
                w.measured.push_back(Measured{main_rec->amp_db + fall * (top_rec->amp_db - main_rec->amp_db),
                                              geometric(main_rec->sigma_after, top_rec->sigma_after, fall),
                                              geometric(main_rec->prompt_ratio, top_rec->prompt_ratio, fall),
                                              main_rec->after_db + fall * (top_rec->after_db - main_rec->after_db)});
            } else {
                // With one record missing there is nothing to blend, so the side nearer to fall is
                // taken, even if empty.
                w.measured.push_back(fall >= 0.5 ? top_rec : main_rec);
            }
        } else {
            w.measured.push_back(main_rec);
        }
    }

    // The ring model moves the measured decays toward the recorded grands' slow ring.
    if (w.guitar || std::none_of(w.measured.begin(), w.measured.end(), [](const auto& m) { return m.has_value(); })) return;
    const double rm = std::clamp(w.knob("ring_model"), 0.0, 1.0);
    const ring::RingTable* ring = ring::RingTable::grands();
    if (!(rm > 0) || !ring) return;
    const double shift = ring->after_db(w.m, static_cast<double>(w.vc)) * rm;
    // Kept outside the loop on purpose: a partial without a late slope reuses the factor of the
    // last one that had it, or 1 before that.
    double q = 1.0;
    for (std::size_t i = 0; i < w.measured.size(); ++i) {
        auto& entry = w.measured[i];
        if (!entry) continue;
        const double sigma = entry->sigma_after;
        // The cap at -0.01 dB/s keeps the rate positive. A slope of -8.686 dB/s is a rate of 1;
        // against a sigma of 4 with rm = 0.5, q is sqrt(1 / 4) = 0.5.
        if (const auto slope = ring->late_slope(w.m, static_cast<double>(w.vc), i); slope && sigma > 0)
            q = std::pow(std::min(*slope, -0.01) / -DB_PER_NEPER / sigma, rm);
        // Taken before sigma_after changes, so that the new ratio preserves the prompt rate: sigma
        // 4 and ratio 3 give 12, and a late rate of 2 then needs a ratio of 6.
        const double prompt = sigma * entry->prompt_ratio;
        // The late rate may not exceed the prompt one, which keeps the ratio at 1 or more. A NaN
        // prompt would pass through std::min and spoil the late rate, hence the separate case.
        const double late = std::isnan(prompt) ? sigma * q : std::min(prompt, sigma * q);
        entry->sigma_after = late;
        entry->prompt_ratio = prompt / late;
        entry->after_db += shift;
    }
}

}  // namespace piano_engine::model::note
