/*
 * Checks the records a strike adds beyond the strings' own partials: phantom pairs, the hammer
 * transient and the ping rings. The tests turn off the knobs of other contributions, so that the
 * records compared come from one source, and recompute each record from a formula written out
 * here. The phantom and transient tests run strike_partials directly on a staged Work, whose
 * fields feed the expected values. The ping test instead compares two whole notes that differ in
 * the ping knob alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "piano-engine/note_fixture.hpp"
#include "piano_engine/model/build.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/ping/ping.hpp"

using namespace piano_engine;
using model::Model;
using model::NoteLimits;
using model::NoteSpec;
using note_fixture::FINAL;
using note_fixture::with;

namespace {

std::unique_ptr<Model> make(const params::Params& p) { return note_fixture::make(p, std::nullopt, false); }

// A step of 1 keeps every partial; a step of 2 keeps the even-numbered ones, as the stride check
// below relies on.
model::note::Work staged(const Model& m, const NoteLimits& limits, std::uint8_t note, std::uint8_t velocity, std::size_t step = 1) {
    return note_fixture::staged(m, limits, note, velocity, false, step);
}

// The number of the partial at f on a string of fundamental f0 and inharmonicity B.
unsigned number_of(double f, double f0, double B) {
    // The stretch sqrt(1 + B n²) must match the model's own formula to within 1e-6, or no number
    // is found. The result 0 is free to mean "none" because numbering starts at 1.
    for (unsigned n = 1; n < 1000; ++n)
        if (std::fabs(n * f0 * std::sqrt(1 + B * n * n) - f) < 1e-6) return n;
    return 0;
}

}  // namespace

TEST(NotePhantoms, PairsOfTheFirstString) {
    const auto m = make(with({{"phantom", 0.5}, {"transient", 0}, {"ping", 0}, {"bell", 0}}));
    struct Case {
        std::uint8_t note;
        double bell;
        std::size_t records;
    };
    // The register weight 1 - k/60 sets the edge: note 80 has k = 59 and still gets 1/60, note 81
    // has k = 60 and gets nothing. A bell of 1 also silences the pairs, even at note 30. The 39
    // records are the sums 2 to 40, although 30 partials are staged.
    for (const Case c : {Case{30, 0, 39}, Case{80, 0, 39}, Case{81, 0, 0}, Case{30, 1, 0}}) {
        auto w = staged(*m, FINAL, c.note, 100);
        w.bell = c.bell;
        // Replaces the staged string with round numbers so that each pair can be worked out by
        // hand. Entry 0 is filler, so that the index equals the partial number.
        w.first_string.assign(31, {0, 0, 0});
        for (std::size_t n = 1; n <= 30; ++n) w.first_string[n] = {100.0 * n, 0.01 * n, 2.0 + n};
        NoteSpec out;
        model::note::strike_partials(w, out);
        ASSERT_EQ(out.partials.size(), c.records) << int(c.note);
        ASSERT_EQ(out.strands.size(), c.records);
        if (c.records == 0) continue;
        const double k = c.note - 21.0;
        // Register weight times the phantom knob times the dynamics. At vc = 127 the exponent is 0
        // and the last factor 1; softer strikes lower it in decibels, scaled by dynamic_range.
        const double level = (1 - k / 60) * 0.5 * std::pow(10, (std::pow(w.vc / 127.0, 0.8) - 1) * m->global("dynamic_range") / 20);
        for (std::size_t s = 2; s <= 40; ++s) {
            // Each sum is made by its two most central partials, the lower one taking the
            // rounded-down half. For s = 5 these are 2 and 3: frequency 500, amplitude level ·
            // 0.01 · √6, decay min(4, 5) + 0.5 · 9 = 8.5.
            const double a = static_cast<double>(s / 2), b = static_cast<double>(s - s / 2);
            const auto& p = out.partials[s - 2];
            EXPECT_NEAR(p.frequency, 100 * (a + b), 1e-9);
            EXPECT_NEAR(p.amplitude, level * 0.01 * std::sqrt(a * b), 1e-15);
            EXPECT_NEAR(p.decay, std::min(2 + a, 2 + b) + 0.5 * (4 + a + b), 1e-12);
            EXPECT_NEAR(p.damper_decay, (1 + p.frequency / 6000) * 6.9078 / w.t_d, 1e-9);
            EXPECT_EQ(out.strands[s - 2], NoteSpec::NO_STRAND);
        }
    }
}

TEST(NoteTransient, RegisterWeightGapAndStride) {
    // Key index 45 without the high-frequency corner: full weight, the brighter hammer's excess.
    const auto plain = make(with({{"transient", 0.8}, {"hf_ceiling", 0}, {"phantom", 0}, {"ping", 0}}));
    auto w = staged(*plain, FINAL, 66, 100);
    NoteSpec out;
    model::note::strike_partials(w, out);
    ASSERT_FALSE(out.partials.empty());
    // The transient is what a brighter hammer would excite beyond the real one: corner 1.6 times
    // higher, rolloff 0.4 less but never under 1.6. A rolloff of 1.8 would thus become 1.6, not
    // 1.4.
    const model::HammerSetup bright{w.hammer.corner_hz * 1.6, std::max(w.hammer.rolloff - 0.4, 1.6), w.hammer.key};
    for (const auto& p : out.partials) {
        const unsigned n = number_of(p.frequency, w.f0, w.B);
        ASSERT_GT(n, 0u);
        const double delta = plain->excitation(n, p.frequency, bright) - plain->excitation(n, p.frequency, w.hammer);
        EXPECT_NEAR(p.amplitude, 0.8 * delta * w.L * w.v, 1e-12 * p.amplitude + 1e-18) << n;
        // The time in the divisor shrinks linearly from 0.12 at key 0 to 0.04 at key 87. Key 45
        // gives about 0.0786, a decay of about 87.9.
        EXPECT_NEAR(p.decay, 6.9078 / (0.12 - 0.08 * 45 / 87), 1e-9);
        EXPECT_EQ(p.damper_decay, 0.0);
    }

    // With the corner the tenor has none, from key index 33 to 51.
    const auto corner = make(with({{"transient", 1}, {"hf_ceiling", 4500}, {"phantom", 0}, {"ping", 0}}));
    // 32 and 52 lie just outside the silent range and must still produce records; 33 and 51 are
    // its inclusive ends.
    for (int key : {32, 33, 40, 51, 52}) {
        auto c = staged(*corner, FINAL, static_cast<std::uint8_t>(21 + key), 127);
        NoteSpec n;
        model::note::strike_partials(c, n);
        EXPECT_EQ(n.partials.empty(), key >= 33 && key <= 51) << key;
    }

    // A partial the stride skips still takes its draw: the kept partials' phases do not change.
    auto w2 = staged(*plain, FINAL, 66, 100, 2);
    NoteSpec even;
    model::note::strike_partials(w2, even);
    std::vector<model::Partial> wanted;
    for (const auto& p : out.partials)
        if (number_of(p.frequency, w.f0, w.B) % 2 == 0) wanted.push_back(p);
    // Whole records are compared, so a shifted random draw would show up as a different phase.
    EXPECT_EQ(even.partials, wanted);
}

TEST(NotePing, BandsShareTheirPowerAmongTheirCandidates) {
    const ping::Ping* table = ping::Ping::grand();
    if (!table) GTEST_SKIP() << "no ping table";
    std::size_t rings = 0;
    for (std::uint8_t note : {60, 84, 100}) {
        const auto without = make(with({{"ping", 0}}))->note_touched(note, 100, false, FINAL, 3, std::nullopt, 1);
        const auto m = make(with({{"ping", 1.5}}));
        const NoteSpec with_ping = m->note_touched(note, 100, false, FINAL, 3, std::nullopt, 1);
        ASSERT_GE(with_ping.partials.size(), without.partials.size());
        double power = 0;
        for (const auto& p : without.partials) {
            // The mean of amplitude² · exp(-decay · t) for t from 0.3 to 2, a span of 1.7. The
            // floor of 1e-9 prevents a division by zero for a partial that does not decay.
            power += p.amplitude * p.amplitude * (std::exp(-0.3 * p.decay) - std::exp(-2 * p.decay)) / (1.7 * std::max(p.decay, 1e-9));
        }
        // The candidates: partials 5 and up of the first string's tuning.
        auto w = staged(*m, FINAL, note, 100);
        std::vector<double> candidates;
        for (int h = 5; h <= 160; ++h) {
            // The unison offset is in cents, 1200 to the octave, so 12 cents would raise the
            // frequency by about 0.7%.
            const double f = std::exp2(m->unison[w.k][0] / 1200) * h * w.f0 * std::sqrt(1 + w.B * h * h);
            if (f > w.f_max) break;
            candidates.push_back(f);
        }
        std::vector<std::pair<double, double>> wanted;  // frequency, amplitude
        for (const auto& band : table->bands_at(note, w.vc)) {
            std::size_t count = 0;
            // Bands are half open: a candidate exactly on an edge shared by two bands counts in
            // the upper one only.
            for (double f : candidates) count += band.lower_hz <= f && f < band.upper_hz;
            // Equal amplitudes whose squares add up to the band's power, then scaled by the knob's
            // 1.5. A band power of 0.04 over four candidates gives 0.1 each, 0.15 after the knob.
            // The floor of 1 covers a band without candidates, which adds no record.
            const double a = std::sqrt(band.power * power / std::max<std::size_t>(count, 1)) * 1.5;
            if (a < 1e-7) continue;
            for (double f : candidates)
                if (band.lower_hz <= f && f < band.upper_hz) wanted.emplace_back(f, a);
        }
        // Rings are appended after the note's own records, band by band and rising in frequency
        // within each. The count must agree before the loop below may index by offset.
        ASSERT_EQ(with_ping.partials.size() - without.partials.size(), wanted.size()) << int(note);
        rings += wanted.size();
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto& p = with_ping.partials[without.partials.size() + i];
            EXPECT_NEAR(p.frequency, wanted[i].first, 1e-9);
            EXPECT_NEAR(p.amplitude, wanted[i].second, 1e-12 * wanted[i].second);
            EXPECT_EQ(with_ping.strands[without.partials.size() + i], NoteSpec::NO_STRAND);
        }
        // Adding the ping must not disturb the records that were there before.
        for (std::size_t i = 0; i < without.partials.size(); ++i) EXPECT_EQ(with_ping.partials[i], without.partials[i]);
    }
    // Without this the test could pass with every band empty or below the 1e-7 threshold.
    EXPECT_GT(rings, 0u);
}
