#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

#include "korvane_base/splitmix.hpp"
#include "piano-engine/note_fixture.hpp"
#include "piano_engine/model/build.hpp"
#include "piano_engine/model/note_work.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/regulate/regulation.hpp"
#include "piano_engine/residual/residual.hpp"
#include "piano_engine/voicing/voicing.hpp"

using namespace piano_engine;
using model::Model;
using model::NoteLimits;
using model::NoteSpec;
using namespace note_fixture;

namespace {

constexpr NoteLimits THREE{24, 3, false};  // every string, one record per partial

}  // namespace

TEST(NoteSetUp, VelocityCurve) {
    struct Case {
        double curve;
        std::uint8_t in, out;
    };
    for (const Case c : {Case{0, 0, 0}, Case{0, 77, 77}, Case{-0.6, 1, 1}, Case{-0.6, 32, 16}, Case{-0.6, 64, 45},
                         Case{-0.6, 127, 127}, Case{-0.6, 0, 1}, Case{1, 127, 127}}) {
        const auto m = make(with({{"velocity_curve", c.curve}}));
        EXPECT_EQ(staged(*m, DRAFT, 60, c.in).vc, c.out) << c.curve << " " << int(c.in);
    }
}

TEST(NoteSetUp, DecayRulesAtTheirEdges) {
    // Key index 0: ring time 27 s, loss register 0.3, prompt registers 0.16 and 1, offset 12.4 dB.
    const auto plain = make(with({{"tone_match", 0}, {"hf_ceiling", 0}}));
    const auto w = staged(*plain, DRAFT, 21, 100);
    const double S = plain->global("sustain");
    EXPECT_NEAR(w.a, 6.9078 / (27 * S), 1e-12);
    EXPECT_NEAR(w.b, 4.5e-7 * (1 + (0.3 - 1)) / S / plain->global("hf_sustain"), 1e-18);
    EXPECT_EQ(w.f_c, 0.0);
    EXPECT_EQ(w.r_w, 0.0);
    EXPECT_NEAR(w.R, 1 + 1.0 * (plain->global("prompt_ratio") - 1), 1e-12);  // u = M(0) = 1 with decay_register 1
    EXPECT_NEAR(w.L_after, std::pow(10, (plain->global("aftersound") + 12.4) / 20), 1e-12);

    const auto still = make(with({{"sustain", 0}}));
    const auto s = staged(*still, DRAFT, 60, 100);
    EXPECT_TRUE(std::isfinite(s.a) && std::isfinite(s.b));
    EXPECT_GT(s.S, 0.0);
}

TEST(NoteLevel, LevelStringsAndStrike) {
    // Without the tone match the level at velocity 127 is the key's level factor.
    const auto plain = make(with({{"tone_match", 0}}));
    for (std::uint8_t note : {21, 60, 108}) {
        const auto w = staged(*plain, DRAFT, note, 127);
        EXPECT_NEAR(w.L, plain->level_factors[note - 21u], 1e-15);
        EXPECT_FALSE(w.mp);
        EXPECT_EQ(w.bell, 0.0);
        EXPECT_EQ(w.Y, 0.0);
        EXPECT_EQ(w.z, 1.0);
    }
    // Velocity 1 lies dynamic_range x (1 - (1/127)^0.8) dB under velocity 127.
    const double drop = 20 * std::log10(staged(*plain, DRAFT, 60, 1).L / staged(*plain, DRAFT, 60, 127).L);
    const auto one = staged(*plain, DRAFT, 60, 1);
    EXPECT_EQ(one.vc, 1);
    EXPECT_NEAR(drop, -plain->global("dynamic_range") * (1 - std::pow(1 / 127.0, 0.8)), 1e-9);

    struct Case {
        std::uint8_t note;
        NoteLimits limits;
        std::size_t strings;
    };
    for (const Case c : {Case{28, FINAL, 1}, Case{29, FINAL, 2}, Case{48, FINAL, 2}, Case{49, FINAL, 3}, Case{108, FINAL, 3},
                         Case{108, DRAFT, 2}}) {
        EXPECT_EQ(staged(*plain, c.limits, c.note, 80).n_s, c.strings) << int(c.note);
    }
    EXPECT_EQ(staged(*make(params::Params{}, guitar("steel")), FINAL, 70, 80).n_s, 2u);
    // The soft pedal quietens the note and softens its felt; it strikes as many strings.
    for (std::uint8_t note : {28, 29, 60}) {
        const auto hard = staged(*plain, FINAL, note, 80), soft = staged(*plain, FINAL, note, 80, true);
        EXPECT_NEAR(soft.L / hard.L, 1 - 0.4 * plain->global("una_corda"), 1e-12);
        EXPECT_EQ(soft.n_s, hard.n_s);
        EXPECT_NEAR(soft.hammer.rolloff - hard.hammer.rolloff, plain->global("una_corda"), 1e-12);
    }

    // prompt_model 2 (the default) ignores the strike tables: X = 3.
    const auto full = make(params::Params{});
    const auto w = staged(*full, FINAL, 60, 80);
    if (w.mp) {
        EXPECT_NEAR(w.Y, 3 * full->global("strike"), 1e-12);
    }
    EXPECT_NEAR(w.z, std::exp2(0.25 * w.Y), 1e-12);
}

TEST(NoteStrike, CacheUseAndEnergy) {
    const auto m = make(params::Params{});
    // hammer_model 0 and the plucked mode leave the cache untouched.
    const auto off = make(with({{"hammer_model", 0}}));
    (void)off->note_touched(60, 80, false, FINAL, 1, std::nullopt, 1);
    EXPECT_EQ(off->strikes.size(), 0u);
    const auto plucked = make(params::Params{}, guitar("steel"));
    (void)plucked->note_touched(60, 80, false, FINAL, 1, std::nullopt, 1);
    EXPECT_EQ(plucked->strikes.size(), 0u);

    // No partials: an empty table is kept under its key.
    (void)m->note_touched(60, 80, false, NoteLimits{0, 3, true}, 1, std::nullopt, 1);
    ASSERT_EQ(m->strikes.size(), 1u);
    EXPECT_TRUE(m->strikes.find({39, staged(*m, FINAL, 60, 80).vc, false, 0})->empty());

    // The second strike of a key finds the first one's table; the soft pedal is a table of its own.
    const NoteSpec first = m->note_touched(40, 90, false, FINAL, 7, std::nullopt, 1);
    EXPECT_EQ(m->strikes.size(), 2u);
    EXPECT_EQ(m->note_touched(40, 90, false, FINAL, 7, std::nullopt, 1), first);
    EXPECT_EQ(m->strikes.size(), 2u);
    (void)m->note_touched(40, 90, true, FINAL, 7, std::nullopt, 1);
    EXPECT_EQ(m->strikes.size(), 3u);

    // The table carries the rule's energy over the same modes.
    for (std::uint8_t note : {21, 40, 60, 100}) {
        auto w = staged(*m, FINAL, note, 100);
        model::note::strike_table(w);
        ASSERT_FALSE(w.strike->empty());
        double table = 0, rule = 0;
        for (std::size_t i = 0; i < w.strike->size(); ++i) {
            const double n = static_cast<double>(i + 1);
            const double f = n * w.f0 * std::sqrt(1 + w.B * n * n);
            const double e = m->excitation(static_cast<unsigned>(i + 1), f, w.hammer);
            rule += e * e;
            table += (*w.strike)[i][0] * (*w.strike)[i][0];
            EXPECT_GE((*w.strike)[i][1], 0.0);
            EXPECT_LT((*w.strike)[i][1], 2 * std::numbers::pi);
        }
        EXPECT_NEAR(table / rule, 1.0, 1e-12) << int(note);
    }
}

TEST(NoteUnison, NewtonAnglesSolveBothEquations) {
    for (double g = 0.05; g <= 1.0 + 1e-12; g += 0.05) {
        const auto [a, b] = model::note::unison_angles(g);
        EXPECT_NEAR(std::cos(a) + std::cos(b) + g * std::cos(b - a), 0.0, 1e-9) << g;
        EXPECT_NEAR(std::sin(a) + 2 * std::sin(b) + g * std::sin(b - a), 0.0, 1e-9) << g;
    }
}

TEST(NoteUnison, OneStringAndThePartialStep) {
    // One string: no beat, no unison angle: a single record per partial at the partial's pitch.
    const auto m = make(with({{"tone_match", 0}, {"phase_scatter", 0}}), std::nullopt, false);
    const NoteSpec low = m->note_touched(21, 90, false, DRAFT, 3, std::nullopt, 1);
    ASSERT_FALSE(low.partials.empty());
    const double f0 = m->fundamental(0), B = m->inharmonicity_of(0);
    const double cents = m->unison[0][0];
    for (std::size_t i = 0; i < 5; ++i) {
        const double n = static_cast<double>(i + 1);
        EXPECT_NEAR(low.partials[i].frequency, n * f0 * std::sqrt(1 + B * n * n) * std::exp2(cents / 1200), 1e-9);
        EXPECT_EQ(low.strands[i], i);
    }

    // Partial step 2 keeps the even partials only.
    const NoteSpec even = m->note_touched(21, 90, false, DRAFT, 3, std::nullopt, 2);
    ASSERT_FALSE(even.partials.empty());
    EXPECT_NEAR(even.partials[0].frequency, low.partials[1].frequency, 1e-12);
    EXPECT_EQ(m->note_touched(21, 90, false, DRAFT, 3, std::nullopt, 0), low);  // step 0 acts as 1
}

TEST(NoteUnison, NoScatterLeavesTheDrawnPhasesAlone) {
    // Without scatter a partial's start phase is the hammer's (0 without the felt simulation) plus
    // a fifth of one note-stream draw, whatever the unison strike says.
    for (double unison_strike : {0.0, 1.0}) {
        const auto m = make(with({{"tone_match", 0}, {"phase_scatter", 0}, {"hammer_model", 0}, {"unison_strike", unison_strike}}),
                            std::nullopt, false);
        const NoteSpec n = m->note_touched(60, 90, false, THREE, 11, std::nullopt, 1);
        ASSERT_EQ(n.partials.size(), 3 * THREE.partials);
        korvane_base::SplitMix64 rng(11 ^ 0x9E3779B97F4A7C15ULL);
        for (const auto& p : n.partials) EXPECT_DOUBLE_EQ(p.phase, 0.2 * rng.uniform());
    }
}

TEST(NoteUnison, StrikeInStepDropsOnlyTheUnisonAngle) {
    // Without the measured piano g = 1: the start angles are 0, -120 and 0 degrees. Striking in
    // step takes the second string's angle share mu x theta away and nothing else; from 600 Hz up
    // mu is the one share at the full scatter width.
    const auto build = [](double us) {
        return make(with({{"tone_match", 0}, {"phase_scatter", 0.5}, {"unison_strike", us}}), std::nullopt, false);
    };
    const auto apart = build(0), in_step = build(1);
    const NoteSpec a = apart->note_touched(60, 90, false, THREE, 11, std::nullopt, 1);
    const NoteSpec b = in_step->note_touched(60, 90, false, THREE, 11, std::nullopt, 1);
    ASSERT_EQ(a.partials.size(), 3 * THREE.partials);
    ASSERT_EQ(b.partials.size(), a.partials.size());
    const auto [t1, t2] = model::note::unison_angles(1.0);
    EXPECT_NEAR(t1, -2 * std::numbers::pi / 3, 1e-12);
    EXPECT_NEAR(t2, 0.0, 1e-12);
    const double half = std::numbers::pi * 0.5;  // key index 39 keeps the whole scatter
    const double mu = model::unison_share(t1, t2, 3, 1.0, (std::sin(half) / half) * (std::sin(half) / half));
    ASSERT_GT(mu, 0.0);
    const std::size_t per = THREE.partials;
    for (std::size_t i = 0; i < per; ++i) {
        EXPECT_EQ(a.partials[i].phase, b.partials[i].phase) << i;
        EXPECT_EQ(a.partials[2 * per + i].phase, b.partials[2 * per + i].phase) << i;
        if (a.partials[per + i].frequency >= 600) {
            EXPECT_NEAR(a.partials[per + i].phase - b.partials[per + i].phase, mu * t1, 1e-9) << i;
        }
    }
}

TEST(NoteUnison, EnergyFactorIsHeldBetweenPointSixAndTwoAndAHalf) {
    // One string and one measured partial at the fundamental, tone_match 1: the late record's
    // amplitude is the energy factor times r / sqrt(1 + r^2), r the late level of the merge.
    const auto m = make(params::Params{}, std::nullopt, false);
    struct Case {
        double Y, bell, sigma, prompt_ratio, after_db, factor;
    };
    // A huge strike speeds the prompt stage up and sinks the ring: the energy wants far more than
    // 2.5. A huge bell slows a fast late stage down: it wants far less than 0.6.
    for (const Case c : {Case{40, 0, 1, 2, 0, 2.5}, Case{0, 8, 20, 100, 20, 0.6}}) {
        auto w = staged(*m, FINAL, 21, 100);
        ASSERT_EQ(w.n_s, 1u);
        w.t = 1;
        w.L = 1;
        w.Y = c.Y;
        w.z = std::exp2(0.25 * c.Y);
        w.bell = c.bell;
        w.bell1 = std::min(c.bell, 1.0);
        w.excitation = {{w.f0, 1.0, 0.0}};
        w.measured = {voicing::Measured{0, c.sigma, c.prompt_ratio, c.after_db}};
        NoteSpec out;
        model::note::string_partials(w, out);
        ASSERT_EQ(out.partials.size(), 2u);
        const double em = std::min(m->global("aftersound") + c.after_db + 20 - std::max(c.Y - 6, 0.0), 0.0);
        const double r = std::pow(10, em / 20);
        EXPECT_NEAR(out.partials[1].amplitude / (r / std::sqrt(1 + r * r)), c.factor, 1e-12) << c.Y << " " << c.bell;
    }
}

TEST(NoteTouched, EmptyOutsideTheKeyboardAndSameOnFourThreads) {
    const auto m = make(params::Params{});
    EXPECT_TRUE(m->note_touched(20, 80, false, FINAL, 1, std::nullopt, 1).partials.empty());
    EXPECT_TRUE(m->note_touched(109, 80, false, FINAL, 1, std::nullopt, 1).partials.empty());

    const auto fresh = make(params::Params{});
    std::vector<NoteSpec> got(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] { got[t] = fresh->note_touched(60, 70, true, FINAL, 123, std::nullopt, 1); });
    }
    for (std::size_t t = 1; t < 4; ++t) EXPECT_EQ(got[t], got[0]);
    EXPECT_EQ(got[0], m->note_touched(60, 70, true, FINAL, 123, std::nullopt, 1));
}

TEST(NoteUnison, TwoStringsBeatAtThePaceInsteadOfTheirDetune) {
    // Key index 20 has two strings; tuned a tenth of a cent apart they would beat far too slowly,
    // so the second string's partials move to n_b x R_b above the first's.
    constexpr std::size_t key = 20;
    constexpr std::uint8_t note = 41;
    for (double beat_model : {1.0, 0.0}) {
        auto m = make(with({{"tone_match", 0}, {"phase_scatter", 0}, {"transient", 0}, {"beat_model", beat_model}}), std::nullopt, false);
        m->unison[key] = {0.0, 0.1};
        const NoteSpec n = m->note_touched(note, 100, false, DRAFT, 3, std::nullopt, 1);
        ASSERT_EQ(n.partials.size() % 2, 0u);
        const std::size_t per_string = n.partials.size() / 2;
        const double pace = (0.35 + (0.5 - 0.35) * (key - 15) / 12.0) * beat_model * m->global("unison") / 1.5;
        korvane_base::SplitMix64 rng((1ull << 20) ^ ((key + 1ull) << 32) ^ m->seed ^ 0x9E3779B9C1ED22F8ULL);
        for (std::size_t i = 0; i < per_string; ++i) {
            const double nb = 0.5 + rng.uniform();
            (void)rng.uniform();
            const double first = n.partials[i].frequency, second = n.partials[per_string + i].frequency;
            if (beat_model > 0) {
                EXPECT_NEAR(second - first, nb * pace, 1e-9) << i;
            } else {
                EXPECT_NEAR(second / first, std::exp2(0.1 / 1200), 1e-12) << i;
            }
        }
    }
}

TEST(NoteStrikeValues, KnockPlacementTimesNoiseAndImpact) {
    const NoteLimits limits{24, 3, false};
    // Velocity law at 64 with a range of 25 dB: 0.297; below MIDI 60 the knock is K itself.
    const auto m = make(with({{"velocity_curve", 0}, {"dynamic_range", 25}, {"width", 1}, {"impact", 1}}));
    const NoteSpec mid = m->note_touched(60, 64, false, limits, 1, std::nullopt, 1);
    const double v = 64 / 127.0, k = 39;
    const double law = std::pow(10, (std::pow(v, 0.8) - 1) * 25 / 20);
    EXPECT_NEAR(law, 0.297, 5e-4);
    EXPECT_NEAR(mid.knock_level, std::sqrt(v) * m->global("knock") * law * (0.8 - 0.4 * k / 87), 1e-15);
    // width 1: the offset is 0 at key index 43.5, so MIDI 64 sits at -0.00575.
    EXPECT_NEAR(m->note_touched(64, 64, false, limits, 1, std::nullopt, 1).pan, 43 / 87.0 - 0.5, 1e-15);
    EXPECT_NEAR(43 / 87.0 - 0.5, -0.00575, 1e-5);
    // The impact's register factor is 1 up to MIDI 78 and doubles every 11 semitones above.
    struct Case {
        std::uint8_t note;
        double impact;
    };
    for (const Case c : {Case{60, 0.0}, Case{66, 0.5 * 5.5}, Case{78, 5.5}, Case{89, 2 * 5.5}, Case{100, 4 * 5.5}})
        EXPECT_NEAR(m->note_touched(c.note, 90, false, limits, 1, std::nullopt, 1).impact, c.impact, 1e-12) << int(c.note);

    // attack 0 without onset: the rise is the contact time; onset 1: no rise, all onset.
    const auto plain = make(with({{"attack", 0}, {"onset", 0}, {"hardness", 0.5}, {"velocity_curve", 0}}));
    const NoteSpec slow = plain->note_touched(60, 100, false, limits, 1, std::nullopt, 1);
    const double vv = 100 / 127.0;
    EXPECT_NEAR(slow.rise_time, (0.004 - 0.0025 * k / 87) * (1.3 - 0.6 * vv) * (1.4 - 0.8 * 0.5), 1e-15);
    EXPECT_EQ(slow.onset_time, 0.0);
    const NoteSpec built = make(with({{"onset", 1}}))->note_touched(60, 100, false, limits, 1, std::nullopt, 1);
    EXPECT_EQ(built.rise_time, 0.0);
    EXPECT_GT(built.onset_time, 0.0);

    // A plucked note rises over pluck_rise, or 0.5 ms plus 0.15 of its pluck width; no onset.
    const auto two_ms = make(with({{"pluck_rise", 2}}), guitar("steel"));
    const NoteSpec plucked = two_ms->note_touched(60, 100, false, limits, 1, std::nullopt, 1);
    EXPECT_DOUBLE_EQ(plucked.rise_time, 0.002);
    EXPECT_EQ(plucked.onset_time, 0.0);
    EXPECT_DOUBLE_EQ(make(params::Params{}, guitar("steel"))->note_touched(60, 100, false, limits, 1, std::nullopt, 1).rise_time,
                     0.15 * 0.01 + 0.0005);

    // The contact noise: never above 9 kHz, none without hammer noise.
    const auto hard = make(with({{"hardness", 1}, {"residual", 0}}));
    for (std::uint8_t note : {21, 90, 108}) {
        const NoteSpec n = hard->note_touched(note, 127, false, limits, 1, std::nullopt, 1);
        ASSERT_TRUE(n.contact_noise);
        EXPECT_LE(n.contact_noise->frequency, 9000.0);
        EXPECT_NEAR(n.contact_noise->length, 0.003, 1e-15);
    }
    EXPECT_FALSE(make(with({{"hammer_noise", 0}}))->note_touched(60, 100, false, limits, 1, std::nullopt, 1).contact_noise);

    // The measured residual takes over its share of the noise: none below key index 40, half of
    // `residual` at 46, all of it from 52 up.
    if (residual::Residual::grand()) {
        const auto half = make(with({{"residual", 0.5}}));
        const auto whole = make(with({{"residual", 1}}));
        struct Case {
            std::uint8_t note;
            const Model* m;
            double kept;
        };
        for (const Case c : {Case{60, half.get(), 1}, Case{67, half.get(), 0.75}, Case{73, half.get(), 0.5}, Case{73, whole.get(), 0}}) {
            const NoteSpec with_residual = c.m->note_touched(c.note, 100, false, limits, 1, std::nullopt, 1);
            const auto plain = make(with({{"residual", 0}}))->note_touched(c.note, 100, false, limits, 1, std::nullopt, 1);
            ASSERT_TRUE(plain.contact_noise);
            EXPECT_EQ(with_residual.residual_left.has_value(), c.kept < 1) << int(c.note);
            if (c.kept == 0) {
                EXPECT_FALSE(with_residual.contact_noise);
            } else {
                ASSERT_TRUE(with_residual.contact_noise);
                EXPECT_NEAR(with_residual.contact_noise->level / plain.contact_noise->level, c.kept, 1e-12) << int(c.note);
            }
        }
    }
}

TEST(NoteDecayFloors, NeighbourMediansAndThePromptModel) {
    using voicing::Measured;
    const auto list = [](std::initializer_list<double> sigmas, double own_ratio) {
        std::vector<std::optional<Measured>> m;
        for (double s : sigmas) m.push_back(Measured{0, s, 1.0, 0});
        m[3]->prompt_ratio = own_ratio;
        return m;
    };
    // Neighbours 2, 2, 2, 4, 4, 4 around 1 with prompt_ratio 6: the upper median 4 floors it at 2.
    struct Case {
        double prompt_model, sigma, ratio;
    };
    for (const Case c : {Case{2, 2, 3}, Case{0.5, 2, 3}, Case{0, 2, 6}}) {
        auto m = list({2, 2, 2, 1, 4, 4, 4}, 6);
        // Step 3 would then compare the kept prompt rate 6 with its neighbours' (median 4): inside.
        model::note::decay_floors(m, {}, c.prompt_model);
        EXPECT_EQ(m[3]->sigma_after, c.sigma) << c.prompt_model;
        EXPECT_EQ(m[3]->prompt_ratio, c.ratio) << c.prompt_model;
    }
    // One present neighbour only: nothing changes.
    std::vector<std::optional<Measured>> lonely{Measured{0, 5, 2, 0}, std::nullopt, Measured{0, 1, 2, 0}};
    model::note::decay_floors(lonely, {}, 2);
    EXPECT_EQ(lonely[2]->sigma_after, 1.0);
    EXPECT_EQ(lonely[2]->prompt_ratio, 2.0);

    // A prompt rate of 100 among neighbours whose prompt rates have median 10 is cut to 20.
    std::vector<std::optional<Measured>> loud;
    for (int i = 0; i < 7; ++i) loud.push_back(Measured{0, 5, 2, 0});
    loud[3]->prompt_ratio = 20;
    model::note::decay_floors(loud, {}, 2);
    EXPECT_EQ(loud[3]->sigma_after * loud[3]->prompt_ratio, 20.0);

    // The rule floor raises a slow late stage; prompt_ratio never falls below 1.
    std::vector<std::optional<Measured>> slow{Measured{0, 1, 1.5, 0}};
    const double floor[] = {4};
    model::note::decay_floors(slow, floor, 2);
    EXPECT_EQ(slow[0]->sigma_after, 4.0);
    EXPECT_EQ(slow[0]->prompt_ratio, 1.0);
}
