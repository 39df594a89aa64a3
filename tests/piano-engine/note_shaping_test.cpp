/*
 * Checks how a note's measured partials and excitation are reshaped before they become sound. The
 * tests stage a real note, append synthetic harmonic partials, copy them, run shape_measured,
 * even_and_colour or excitation_tone, and compare the result with the copy against rules worked
 * out again in the test. Knobs that drive other effects are set to neutral values so that one rule
 * shows at a time. Where a stage also shifts all levels to keep the power or energy, that common
 * shift is taken from the first partial or cancelled by ratios. Tests that need a ring tone or
 * tone-match table skip themselves when it is absent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "piano-engine/note_fixture.hpp"
#include "piano_engine/model/build.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/ring/ring.hpp"
#include "piano_engine/tonematch/tonematch.hpp"
#include "piano_engine/voicing/voicing.hpp"

using namespace piano_engine;
using model::Model;
using model::NoteLimits;
using voicing::Measured;
using note_fixture::FINAL;
using note_fixture::with;

namespace {

std::unique_ptr<Model> make(const params::Params& p, std::optional<pluck::PluckSetup> pluck = std::nullopt) {
    return note_fixture::make(p, std::move(pluck), false);
}

// A strike's working values up to its felt, with n harmonic partials of the given measured levels
// (dB), late rates and late levels; the prompt ratio 3 everywhere.
model::note::Work fixture(const Model& m, std::uint8_t note, std::vector<std::optional<double>> levels, double sigma = 2, double after = -20) {
    // Velocity is fixed at 100, so levels and felt differ between tests only through the knobs and
    // the note.
    auto w = note_fixture::staged(m, FINAL, note, 100);
    w.tau = 0.002;
    w.w_h = 1;
    // An absent level still gets an excitation entry, so index i means partial i + 1 in both
    // lists. The tests index from 0 and so count on staged() leaving both lists empty.
    for (std::size_t i = 0; i < levels.size(); ++i) {
        const double n = static_cast<double>(i + 1);
        // Exact multiples of f0 without inharmonicity, so f / f0 is the partial number itself and
        // expected tilts can be written in n.
        w.excitation.push_back({n * w.f0, 1.0 / n, 0});
        // Late rates grow in proportion to n and late levels fall 3 dB an octave. With the
        // defaults, partial 4 gets a late rate of 8 and a late level of -20 - 3 * 2 = -26 dB.
        w.measured.push_back(levels[i] ? std::optional<Measured>(Measured{*levels[i], sigma * n, 3, after - 3 * std::log2(n)}) : std::nullopt);
    }
    return w;
}

// Sum of 10^(dB/10) over the partials present; absent ones add nothing. The tests use it as a
// ratio of after to before, so its scale does not matter.
double power(const model::note::Work& w) {
    double p = 0;
    for (const auto& m : w.measured)
        if (m) p += std::pow(10, m->amp_db / 10);
    return p;
}

}  // namespace

// Ring tone may only lower late levels, in proportion to the knob, and must leave the partial
// levels exactly as they were. Size, strike position and hammer weight are held at neutral values
// so they add no change of their own.
TEST(NoteShaping, RingToneLowersOnlyTowardTheTable) {
    const ring::RingTone* table = ring::RingTone::table();
    if (!table) GTEST_SKIP() << "no ring tone table";
    for (const double r : {0.0, 0.5}) {
        const auto m = make(with({{"ring_tone", r}, {"size", 1}, {"strike_position", 0.12}, {"hammer_weight", 1}}));
        auto w = fixture(*m, 60, std::vector<std::optional<double>>(40, -10.0));
        // A hole in the list: a partial without data must stay without data even where the table
        // has a value for it.
        w.measured[2].reset();
        const auto before = w.measured;
        model::note::shape_measured(w);
        // Row 39 belongs to MIDI 60, since key index 0 is MIDI 21.
        const auto& row = table->partials[39];
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (!before[i]) {
                EXPECT_FALSE(w.measured[i]);
                continue;
            }
            // Positive table values and partials past the end of the row count as 0. At ring_tone
            // 0.5 a table value of -6 lowers the late level by 3 dB, while +4 changes nothing.
            const double d = i < row.size() && row[i] < 0 ? row[i] : 0.0;
            EXPECT_NEAR(w.measured[i]->after_db - before[i]->after_db, r * d, 1e-12) << i;
            EXPECT_EQ(w.measured[i]->amp_db, before[i]->amp_db);
        }
    }
}

TEST(NoteShaping, BuildKnobs) {
    // Returns the measured partials before shaping and the work after it. The model is destroyed
    // when this lambda returns, so callers read only the measured lists from the returned work.
    const auto at = [](std::initializer_list<std::pair<const char*, double>> knobs, std::uint8_t note) {
        auto p = with({{"ring_tone", 0}});
        for (const auto& [name, value] : knobs) EXPECT_TRUE(p.set(name, value).has_value());
        const auto m = make(p);
        auto w = fixture(*m, note, {-3.0, -9.0, -12.0, std::nullopt, -20.0, -24.0, -30.0, -33.0, -35.0, -40.0, -41.0});
        // The fixture's w_h of 1 is replaced by the root of the hammer weight when the build model
        // is on. The weight is floored at 0.1, so the factor does not go below about 0.32; a
        // weight of 4 would give 2.
        w.w_h = w.build >= 0.5 ? std::sqrt(std::max(w.knob("hammer_weight"), 0.1)) : 1.0;
        const auto before = w.measured;
        model::note::shape_measured(w);
        return std::pair{before, std::move(w)};
    };
    // The measured instrument's own build changes nothing.
    {
        const auto [before, w] = at({}, 60);
        for (std::size_t i = 0; i < before.size(); ++i) {
            ASSERT_EQ(before[i].has_value(), w.measured[i].has_value());
            if (!before[i]) continue;
            // Exact equality, not a tolerance: the default build has to leave the values bit for
            // bit the same.
            EXPECT_EQ(w.measured[i]->amp_db, before[i]->amp_db) << i;
            EXPECT_EQ(w.measured[i]->sigma_after, before[i]->sigma_after) << i;
            EXPECT_EQ(w.measured[i]->after_db, before[i]->after_db) << i;
        }
    }
    // Size: the late rate's divisor and the fundamental's offset by note.
    struct Case {
        double size;
        std::uint8_t note;
        double divisor, fundamental_db;
    };
    // A divisor below 1 makes the late stage die faster: at size 0 on note 60 the first partial's
    // rate goes from 2 to 2 / 0.4 = 5. On note 35 the rates stay, and the fundamental sinks
    // instead from -3 to -10.75 dB.
    for (const Case c : {Case{0, 60, 0.4, 0}, Case{0, 35, 1, -7.75}, Case{1.5, 72, std::pow(0.3, -0.3), 0}, Case{0.5, 54, std::sqrt(0.6), 0}}) {
        const auto [before, w] = at({{"size", c.size}}, c.note);
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (!before[i]) continue;
            EXPECT_NEAR(w.measured[i]->sigma_after, before[i]->sigma_after / c.divisor, 1e-12) << i;
            EXPECT_NEAR(w.measured[i]->amp_db, before[i]->amp_db + (i == 0 ? c.fundamental_db : 0), 1e-12) << i;
        }
    }
    EXPECT_NEAR(std::pow(0.3, -0.3), 1.435, 1e-3);

    // Strike point 0.2 sinks the 5th and 10th partials toward the node; the power stays.
    {
        const auto [before, w] = at({{"strike_position", 0.2}}, 60);
        // The weight falls on a straight line from 0.4 at MIDI 54 to 0.3 at MIDI 108. Note 60
        // gives 0.389, so 20 times that is about 7.78 dB per decade of amplitude ratio.
        const double weight = 20 * (0.4 + (0.3 - 0.4) * (60 - 54) / (108.0 - 54));
        // Compares the string's mode shape at the new strike point with that at 0.12. The floor of
        // 0.1 keeps a node from giving the logarithm of zero. For partial 5 the new value is
        // floored to 0.1 against 0.951 at 0.12, which gives about -7.6 dB.
        const auto shape = [&](double n) {
            const double a = std::max(std::fabs(std::sin(n * std::numbers::pi * 0.2)), 0.1);
            const double b = std::max(std::fabs(std::sin(n * std::numbers::pi * 0.12)), 0.1);
            return std::clamp(weight * std::log10(a / b), -14.0, 14.0);
        };
        double p0 = 0;
        for (const auto& m : before)
            if (m) p0 += std::pow(10, m->amp_db / 10);
        EXPECT_NEAR(power(w) / p0, 1.0, 1e-12);
        // Keeping the power shifts all levels by the same number of dB. That shift is what remains
        // of the first partial's change once its own shape is taken away, and the other partials
        // must show the same one.
        const double common = w.measured[0]->amp_db - before[0]->amp_db - shape(1);
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (!before[i]) continue;
            EXPECT_NEAR(w.measured[i]->amp_db - before[i]->amp_db - common, shape(static_cast<double>(i + 1)), 1e-9) << i;
        }
        EXPECT_LT(shape(5), -5.0);
        EXPECT_GE(shape(5), -14.0);
    }
}

TEST(NoteShaping, PluckShapingIsBoundedAndKeepsThePower) {
    // Plucked strings on the grand's voicing: each level moves by the pluck's spectrum against the
    // hammer's, clamped to +12 / -30 dB, all of them by one correction that keeps the power.
    const pluck::PluckSetup setup({40, 45, 50, 55, 59, 64}, std::vector<double>(6, 8e-5), std::nullopt, 0.18, 0.01, std::nullopt);
    // With ring tone and build model off, the pluck's spectrum is the one thing left to move the
    // levels.
    const auto m = make(with({{"ring_tone", 0}, {"build_model", 0}}), setup);
    std::vector<std::optional<double>> levels;
    for (int i = 0; i < 30; ++i) levels.push_back(-1.0 * i);
    auto w = fixture(*m, 52, levels);
    // String index 2 is tuned to MIDI 50, so fret 2 sounds note 52, the note staged above. The
    // pair and the note have to agree.
    w.pluck = std::pair<std::size_t, std::uint8_t>{2, 2};
    ASSERT_EQ(w.guitar, nullptr);
    const auto before = w.measured;
    const double p0 = power(w);
    model::note::shape_measured(w);
    EXPECT_NEAR(power(w) / p0, 1.0, 1e-12);
    std::vector<double> wanted;
    for (std::size_t i = 0; i < before.size(); ++i) {
        const unsigned n = static_cast<unsigned>(i + 1);
        const double f = w.excitation[i].frequency;
        // Both spectra are taken at the same partial and frequency, with the hammer's as divisor,
        // so a positive value means the pluck is stronger there.
        wanted.push_back(std::clamp(20 * std::log10(setup.amplitude(n, f, 2) / m->excitation(n, f, w.hammer)), -30.0, 12.0));
    }
    const double common = w.measured[0]->amp_db - before[0]->amp_db - wanted[0];
    bool clamped = false;
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(w.measured[i]->amp_db - before[i]->amp_db - common, wanted[i], 1e-9) << i;
        clamped = clamped || wanted[i] == -30.0 || wanted[i] == 12.0;
    }
    // At least one partial must reach a bound, or the test would pass without ever trying the
    // clamp. Comparing for equality works because std::clamp returns the bound itself.
    EXPECT_TRUE(clamped);
}

// With no partial present the power is zero, so a correction by the ratio of powers would be 0 /
// 0. Both stages must pass such a note through and must not invent entries.
TEST(NoteShaping, AllAbsentPassesUnchanged) {
    const auto m = make(with({{"size", 0.3}, {"strike_position", 0.2}}));
    auto w = fixture(*m, 60, std::vector<std::optional<double>>(10, std::nullopt));
    model::note::shape_measured(w);
    model::note::even_and_colour(w);
    for (const auto& e : w.measured) EXPECT_FALSE(e);
}

TEST(NoteEvening, Purity) {
    const auto levels_of = [](const model::note::Work& w) {
        std::vector<double> v;
        // NaN marks an absent partial. NaN is unequal to itself, so the whole-list comparison at
        // purity 0 relies on a list with all its levels present, as the one used there is.
        for (const auto& m : w.measured) v.push_back(m ? m->amp_db : NAN);
        return v;
    };
    // Hands the model back along with the partials, so it outlives the call, unlike the one in
    // BuildKnobs.
    const auto evened = [](std::initializer_list<std::pair<const char*, double>> knobs, std::vector<std::optional<double>> levels) {
        auto m = make(with(knobs));
        m->voice.strength = 0;  // no character curves
        auto w = fixture(*m, 60, std::move(levels));
        w.bell = 0;
        auto before = w.measured;
        model::note::even_and_colour(w);
        return std::tuple{std::move(m), before, w.measured};
    };

    // Upper partials on straight lines over octaves: the slope model moves nothing, however far
    // the fundamental lies off the line.
    {
        // The line would put the fundamental at 0 dB, so -2 lies off it. The fixture's rates,
        // proportional to n, its constant prompt ratio and its late levels are also straight over
        // octaves, so all four values must stay.
        std::vector<std::optional<double>> levels{-2.0};
        for (int n = 2; n <= 16; ++n) levels.push_back(-6.0 * std::log2(n));
        const auto [m, before, after] = evened({{"purity", 1}, {"purity_model", 1}}, levels);
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_NEAR(after[i]->amp_db, before[i]->amp_db, 1e-9) << i;
            EXPECT_NEAR(after[i]->sigma_after, before[i]->sigma_after, 1e-9) << i;
            EXPECT_NEAR(after[i]->prompt_ratio, before[i]->prompt_ratio, 1e-9) << i;
            EXPECT_NEAR(after[i]->after_db, before[i]->after_db, 1e-9) << i;
        }
    }

    // A bump on the third partial, the eighth 50 dB under the peak.
    struct Case {
        double purity, model;
        bool fundamental_moves, far_partial_moves;
    };
    // Purity 0 changes nothing. The slope model evens the bump but spares the fundamental and the
    // far partial; the neighbour model moves both. The third partial, at about -3.5 dB, is the
    // peak, and the eighth lies some 56 dB below it.
    for (const Case c : {Case{0, 1, false, false}, Case{1, 1, false, false}, Case{1, 0, true, true}}) {
        std::vector<std::optional<double>> levels;
        for (int n = 1; n <= 16; ++n) levels.push_back(-6.0 * std::log2(n));
        levels[0] = -10.0;
        levels[2] = *levels[2] + 6;
        levels[7] = -60.0;
        auto m = make(with({{"purity", c.purity}, {"purity_model", c.model}}));
        m->voice.strength = 0;
        auto w = fixture(*m, 60, levels);
        w.bell = 0;
        const auto before = levels_of(w);
        model::note::even_and_colour(w);
        const auto after = levels_of(w);
        // Compared exactly, so a partial that should not move may not differ even by rounding.
        EXPECT_EQ(after[0] != before[0], c.fundamental_moves) << c.purity << " " << c.model;
        EXPECT_EQ(after[7] != before[7], c.far_partial_moves) << c.purity << " " << c.model;
        if (c.purity > 0) {
            EXPECT_LT(after[2], before[2] - 1);
        } else {
            EXPECT_EQ(after, before);
        }
    }

    // The neighbour model on a note of 12 partials: the fundamental is evened only with itself,
    // the second partial with the first three (weights 2, 3, 2), not with the fourth.
    {
        // The fourth level of -30 is a trap: if it leaked into the second partial's average, the
        // result would be far below the expected -40 / 7, about -5.71 dB.
        const std::vector<std::optional<double>> levels{-1.0, -4.0, -13.0, -30.0, -8.0, -9.0, -10.0, -11.0, -12.0, -13.0, -14.0, -15.0};
        const auto [m, before, after] = evened({{"purity", 1}, {"purity_model", 0}}, levels);
        EXPECT_EQ(after[0]->amp_db, -1.0);
        EXPECT_NEAR(after[1]->amp_db, (2 * -1.0 + 3 * -4.0 + 2 * -13.0) / 7, 1e-12);
    }
}

TEST(NoteEvening, CharacterCurvesAndTheirBounds) {
    const auto m = make(with({{"purity", 0}}));
    ASSERT_GT(m->voice.strength, 0.0);
    std::vector<std::optional<double>> levels;
    for (int n = 1; n <= 30; ++n) levels.push_back(-1.0 * n);
    // Sets the strength on the shared model, so each call overrides the one before; the model's
    // own strength has to be checked before the first call.
    const auto run = [&](double strength) {
        m->voice.strength = strength;
        auto w = fixture(*m, 60, levels);
        w.bell = 0;
        const auto before = w.measured;
        model::note::even_and_colour(w);
        return std::pair{before, w.measured};
    };
    {
        const auto [before, after] = run(0);
        for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i]->amp_db, before[i]->amp_db);
    }
    // At the model's strength the curves are the weighted cosine sums.
    {
        const auto [before, after] = run(1);
        const auto& e = m->voice.entries;
        for (std::size_t i = 0; i < before.size(); ++i) {
            const double n = static_cast<double>(i + 1);
            // u is the partial's height in octaves above 27.5 Hz, held at 0 below that; k is the
            // key's place on the keyboard from 0 to 1. Curves 0 to 2 are read at u, curves 3 and 4
            // at k.
            const double u = std::log2(std::max(n * m->fundamental(39) / 27.5, 1.0)), k = 39.0 / 87;
            double level = 0, decay = 0, late = 0;
            for (const auto& x : e) {
                // Curve 3 tilts the level per octave of partial number. Curve 4 sets odd against
                // even partials: index 0 is partial 1, so an even i takes the positive half, 2.5 *
                // 0.5 = 1.25 times the curve.
                level += x.weight * (std::log2(n) * x.curves[3].at(k) + 4 * x.curves[0].at(u) + 2.5 * (i % 2 == 0 ? 0.5 : -0.5) * x.curves[4].at(k));
                decay += x.weight * 0.5 * x.curves[1].at(u);
                late += x.weight * 3.5 * x.curves[2].at(u);
            }
            EXPECT_NEAR(after[i]->amp_db - before[i]->amp_db, std::clamp(level, -120.0, 120.0), 1e-9) << i;
            // The decay curve counts in octaves and divides the late rate, so a value of 1 halves
            // it and the partial rings twice as long.
            EXPECT_NEAR(before[i]->sigma_after / after[i]->sigma_after, std::exp2(std::clamp(decay, -6.0, 6.0)), 1e-9) << i;
            EXPECT_NEAR(after[i]->after_db - before[i]->after_db, std::clamp(late, -96.0, 96.0), 1e-9) << i;
        }
    }
    // A huge strength meets the bounds exactly.
    {
        // At this strength even a tiny curve sum lands on a bound. The sign differs with the sum,
        // hence the absolute values; the 6 octaves of decay amount to a factor of 64.
        const auto [before, after] = run(1e9);
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_NEAR(std::fabs(after[i]->amp_db - before[i]->amp_db), 120.0, 1e-9) << i;
            EXPECT_NEAR(std::fabs(std::log2(before[i]->sigma_after / after[i]->sigma_after)), 6.0, 1e-12) << i;
            EXPECT_NEAR(std::fabs(after[i]->after_db - before[i]->after_db), 96.0, 1e-9) << i;
        }
    }
}

TEST(NoteTone, TowardTheMeasuredLevels) {
    // tone_match 1 at the measured hardness, no even tone: the amplitudes follow the measured
    // levels tilted by (f/f0)^0.1, at the rule's energy; a partial without data falls to 1e-9
    // of the scale before the energy step.
    const auto m = make(with({{"hardness", 0.55}, {"hardness_model", 1}, {"even_tone", 0}, {"tone_match", 1}}));
    std::vector<std::optional<double>> levels{-3.0, -8.0, std::nullopt, -15.0, -20.0};
    auto w = fixture(*m, 60, levels);
    w.t = 1;
    double e0 = 0;
    for (const auto& p : w.excitation) e0 += p.amplitude * p.amplitude;
    model::note::excitation_tone(w);
    double e1 = 0;
    for (const auto& p : w.excitation) e1 += p.amplitude * p.amplitude;
    EXPECT_NEAR(e1 / e0, 1.0, 1e-12);
    // Expected amplitude up to a common factor. Partial 2 has 10^(-8/20) * 2^0.1 = 0.427 against
    // 0.708 for partial 1, a ratio of about 0.603. No trace of the fixture's 1/n amplitudes may
    // remain.
    const auto target = [&](std::size_t i) { return std::pow(10, *levels[i] / 20) * std::pow(static_cast<double>(i + 1), 0.1); };
    // Ratios to the first partial cancel the factor that restores the energy.
    for (std::size_t i : {1u, 3u, 4u}) EXPECT_NEAR(w.excitation[i].amplitude / w.excitation[0].amplitude, target(i) / target(0), 1e-12) << i;
    // The expected ratio is only about 1.4e-9, so the tolerance has to be far smaller still to
    // mean anything.
    EXPECT_NEAR(w.excitation[2].amplitude / w.excitation[0].amplitude, 1e-9 / target(0), 1e-20);

    // A harder felt: brighter, and louder by half of its tilt's change of energy in dB.
    const auto hard = make(with({{"hardness", 0.9}, {"hardness_model", 1}, {"even_tone", 0}, {"tone_match", 1}}));
    auto h = fixture(*hard, 60, levels);
    h.t = 1;
    model::note::excitation_tone(h);
    EXPECT_GT(h.excitation[4].amplitude / h.excitation[0].amplitude, w.excitation[4].amplitude / w.excitation[0].amplitude);
}

TEST(NoteTone, WithoutMeasuredPartials) {
    // No measured partials and no tone-match table: the rule's amplitudes stay.
    const auto m = make(with({{"tone_match", 0}}));
    auto w = fixture(*m, 60, std::vector<std::optional<double>>(8, std::nullopt));
    // An empty list is a different case from eight absent entries, which would count as measured
    // data with holes.
    w.measured.clear();
    ASSERT_EQ(w.tone, nullptr);
    const auto before = w.excitation;
    model::note::excitation_tone(w);
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(w.excitation[i].amplitude, before[i].amplitude);

    // With the grands' table its curve lies over them at their energy.
    const auto full = make(with({{"tone_match", 1}}));
    auto g = fixture(*full, 60, std::vector<std::optional<double>>(8, std::nullopt));
    g.measured.clear();
    if (!g.tone) GTEST_SKIP() << "no tone-match table";
    model::note::excitation_tone(g);
    // The curve is looked up at vc, the velocity after the velocity curve, not at the 100 that was
    // struck.
    const auto curve = g.tone->curve(60, static_cast<double>(g.vc));
    double e0 = 0, e1 = 0;
    // The amplitudes saved from the first work serve here too, since the fixture gives both the
    // same 1/n start.
    for (std::size_t i = 0; i < before.size(); ++i) {
        e0 += before[i].amplitude * before[i].amplitude;
        e1 += g.excitation[i].amplitude * g.excitation[i].amplitude;
        // Both sides are taken relative to partial 1, which removes the common energy factor and
        // leaves the shape of the curve.
        const double db = tonematch::ToneMatch::at(g.tone->ratios, curve, static_cast<double>(i + 1)) - tonematch::ToneMatch::at(g.tone->ratios, curve, 1.0);
        EXPECT_NEAR(20 * std::log10((g.excitation[i].amplitude / before[i].amplitude) / (g.excitation[0].amplitude / before[0].amplitude)), db, 1e-9);
    }
    EXPECT_NEAR(e1 / e0, 1.0, 1e-12);
}
