#include <gtest/gtest.h>

#include <cmath>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/model/build.hpp"
#include "piano_engine/params/params.hpp"

using namespace piano_engine;
using model::Model;

namespace {

std::unique_ptr<Model> make(const params::Params& p, std::uint64_t seed = 9) {
    return model::build_model(p, 48000, seed, std::nullopt, strands::Strands::build(1, 0, 0, 1, 1, 1, 1, 1, 1),
                              voice::Voice::character(1, 0, 0, 1));
}

params::Params with(std::initializer_list<std::pair<const char*, double>> knobs) {
    params::Params p;
    for (const auto& [name, value] : knobs) EXPECT_TRUE(p.set(name, value).has_value()) << name;
    return p;
}

}  // namespace

TEST(ModelQueries, FundamentalAndStretch) {
    const auto m = make(params::Params{});
    EXPECT_NEAR(m->fundamental(0), 27.19355849594033, 1e-12);
    EXPECT_EQ(m->fundamental(48), 440.0);
    EXPECT_NEAR(m->fundamental(87), 440 * std::pow(2, 39 / 12.0) * std::pow(2, 35.7 * std::pow(39 / 48.0, 2.26) / 1200), 1e-9);
    const auto flat = make(with({{"stretch", 0}, {"tuning", 432}}));
    EXPECT_EQ(flat->fundamental(48), 432.0);
    EXPECT_NEAR(flat->fundamental(0), 432 / 16.0, 1e-12);
}

TEST(ModelQueries, InharmonicityBySize) {
    const auto full = make(params::Params{});
    const auto small = make(with({{"size", 0}}));
    struct Case {
        std::size_t key;
        double exponent, small_factor;
    };
    for (const Case c : {Case{0, -4.06 + 0.0166 * 24, 2.4}, Case{24, -4.06, 1.0 + 1.4 * (1 - 4 / 25.0)},
                         Case{50, -4.06 + 0.037 * 26, 0.75}, Case{87, -4.06 + 0.037 * 63, 0.75}}) {
        EXPECT_NEAR(full->inharmonicity_of(c.key), std::pow(10, c.exponent), 1e-15) << c.key;
        EXPECT_NEAR(small->inharmonicity_of(c.key) / full->inharmonicity_of(c.key), c.small_factor, 1e-12) << c.key;
    }
}

TEST(ModelQueries, HammerCornerNeverBelowTheFundamentalBound) {
    const auto m = make(with({{"hardness", 0}, {"velocity_brightness", 1}}));
    for (std::size_t key : {0u, 40u, 87u}) {
        for (double v : {0.0, 0.3, 0.75, 1.0}) {
            const auto h = m->hammer(key, v, true);
            EXPECT_GE(h.corner_hz, 1.6 * m->fundamental(key) * std::pow(2, v - 0.75) * (1 - 1e-15));
            EXPECT_EQ(h.key, key);
        }
    }
    // The soft pedal adds una_corda to the roll-off.
    const auto loud = m->hammer_of(30, 0.5, false, 0.5), soft = m->hammer_of(30, 0.5, true, 0.5);
    EXPECT_NEAR(soft.rolloff - loud.rolloff, m->global("una_corda"), 1e-12);
}

TEST(ModelBuild, LevelFactorsNormaliseRuleEnergyAndCutTheTop) {
    const auto m = make(params::Params{});
    for (std::size_t k : {0u, 30u, 58u, 70u, 87u}) {
        const double e = m->rule_energy(k, m->hammer(k, 0.75, false));
        const double cut_db = 13.0 * std::max(0.0, (static_cast<double>(k) - 58) / 29);
        EXPECT_NEAR(20 * std::log10(m->level_factors[k] * std::sqrt(e)), -cut_db, 1e-9) << k;
    }
}

TEST(ModelBuild, SameInputsSameModelAndWhatTheEngineSeedMoves) {
    const params::Params p = with({{"age", 0.6}, {"seed", 5}});
    const auto a = make(p, 9), b = make(p, 9), c = make(p, 10);
    EXPECT_EQ(a->age, b->age);
    EXPECT_EQ(a->unison, b->unison);
    EXPECT_EQ(a->soundboard, b->soundboard);
    EXPECT_EQ(a->soundboard_curve, b->soundboard_curve);
    EXPECT_EQ(a->age, c->age);  // the age follows the seed knob alone
    EXPECT_NE(a->unison, c->unison);
    EXPECT_NE(a->soundboard, c->soundboard);
}

TEST(ModelBuild, AgeRecordsFromTheirDraws) {
    const auto m = make(with({{"age", 1}, {"seed", 77}}));
    korvane_base::SplitMix64 rng(77 ^ 0x9E37DF5972550242ULL);
    std::size_t drifting = 0;
    for (std::size_t k = 0; k < 88; ++k) {
        double u[23];
        for (int i = 1; i <= 22; ++i) u[i] = rng.uniform();
        const auto g = [&](int a) { return (((u[a] + u[a + 1]) + u[a + 2]) + u[a + 3]) * 1.732 - 3.464; };
        const auto& r = m->age[k];
        EXPECT_EQ(r.key_shift, 5 * g(2));
        EXPECT_EQ(r.odd_shift, 9 * g(6));
        EXPECT_EQ(r.odd_string, static_cast<std::size_t>(u[10] * static_cast<double>(model::strings_of(k))));
        EXPECT_EQ(r.drifts, u[1] < 0.4);
        EXPECT_EQ(r.wobble[2], g(19));
        drifting += r.drifts;
    }
    EXPECT_GT(drifting, 20u);
    EXPECT_LT(drifting, 55u);
}

TEST(ModelBuild, UnisonStringsAndSpread) {
    // No unison and no age: every string in tune.
    const auto in_tune = make(with({{"unison", 0}}));
    for (const auto& key : in_tune->unison)
        for (double d : key) EXPECT_EQ(d, 0.0);

    // even_keys 1 keeps 15 % of the random part (at most 0.13 W apart per string), so the outer
    // strings lie W apart within 26 %; with unison_register 0 W is the same on every key, with
    // 1 it grows to 4 times at the top.
    for (double reg : {0.0, 1.0}) {
        const auto m = make(with({{"unison", 4}, {"even_keys", 1}, {"unison_register", reg}}));
        for (std::size_t k = 0; k < 88; ++k) {
            ASSERT_EQ(m->unison[k].size(), model::strings_of(k)) << k;
            if (k < 8) continue;
            const double u = k <= 24 ? 1.0 : k <= 48 ? 1 + 1.2 * (k - 24) / 24.0 : 2.2 + 1.8 * (k - 48) / 39.0;
            const double w = (1 + reg * (u - 1)) * 4;
            const double apart = m->unison[k].back() - m->unison[k].front();
            EXPECT_GE(apart, 0.74 * w) << k;
            EXPECT_LE(apart, 1.26 * w) << k;
        }
    }
    EXPECT_EQ(model::strings_of(7), 1u);
    EXPECT_EQ(model::strings_of(8), 2u);
    EXPECT_EQ(model::strings_of(27), 2u);
    EXPECT_EQ(model::strings_of(28), 3u);
}

TEST(ModelBuild, SoundboardStartAndCurve) {
    struct Case {
        double size, start;
    };
    for (const Case c : {Case{1.5, 50}, Case{1, 50}, Case{0, 90}, Case{0.5, 70}}) {
        const auto modes = model::soundboard_modes(c.size, 3);
        ASSERT_FALSE(modes.empty());
        EXPECT_EQ(modes.front().frequency, c.start) << c.size;
        EXPECT_LT(modes.back().frequency, 6000.0);
        for (std::size_t i = 1; i < modes.size(); ++i) {
            const double step = modes[i].frequency - modes[i - 1].frequency;
            const double base = 18 + 0.004 * modes[i - 1].frequency;
            EXPECT_GE(step, 0.5 * base * (1 - 1e-12));
            EXPECT_LT(step, 1.5 * base);
        }
    }
    const auto m = make(params::Params{});
    ASSERT_EQ(m->soundboard_curve.size(), 1200u);
    EXPECT_NEAR(m->soundboard_curve.front().x, std::log2(25.0), 1e-12);
    EXPECT_NEAR(m->soundboard_curve.back().x, std::log2(20000.0), 1e-12);
    // One resonance: the curve peaks at its frequency, and far from it the curve is flat
    // against its neighbourhood.
    const model::SoundboardMode one{200, 0.5, 1};
    const auto curve = model::soundboard_curve(std::span(&one, 1));
    std::size_t peak = 0;
    for (std::size_t i = 0; i < curve.size(); ++i)
        if (curve[i].gain > curve[peak].gain) peak = i;
    EXPECT_NEAR(curve[peak].x, std::log2(200.0), 9.7 / 1199);
    EXPECT_GT(curve[peak].gain, 4.0);
    EXPECT_NEAR(curve[1100].gain, 1.0, 0.05);
}

TEST(ModelBuild, PerKeyListsOnlyWithCurvesAndThePluckSetUpMovedIn) {
    EXPECT_TRUE(make(params::Params{})->key_knobs.empty());
    params::Params p;
    ASSERT_TRUE(p.set_curve("hardness", {0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3}).has_value());
    const auto m = make(p);
    ASSERT_EQ(m->key_knobs.size(), 88u);
    EXPECT_EQ(m->key_knobs[40], p.at_key(40));
    EXPECT_EQ(m->of_key(40, "hardness"), p.at_key(40)[*params::Params::index("hardness")]);

    pluck::PluckSetup g({40, 45}, {1e-4, 1e-4}, "steel", 0.18, 0.01, std::nullopt);
    const auto plucked = model::build_model(params::Params{}, 48000, 9, g, strands::Strands::build(1, 0, 0, 1, 1, 1, 1, 1, 1),
                                            voice::Voice::character(1, 0, 0, 1));
    ASSERT_TRUE(plucked->pluck);
    EXPECT_EQ(plucked->level_factors, make(params::Params{})->level_factors);  // measured without it
}

// What a model keeps per key for every strike (the partials' comb, made by the build, and the
// felt's contact integral, kept by the key's first strike) gives the bits a model without them
// works out each time: neighbouring keys at both ends of the keyboard and one in the middle,
// soft and hard, with and without the soft pedal, each a first strike with its felt-hammer
// table simulated, on one model after the strikes before it and on a fresh model without the
// comb table; on a sound whose strike point and felt move both.
TEST(ModelBuild, KeptPerKeyValuesGiveTheNotesWorkedOutWithout) {
    constexpr model::NoteLimits FINAL{160, 3, true};
    for (const auto& knobs : {params::Params{}, with({{"strike_position", 0.19}, {"hardness", 0.8}})}) {
        const auto kept = make(knobs);
        ASSERT_FALSE(kept->partial_combs.empty());
        for (std::uint8_t note : {21, 22, 60, 107, 108})
            for (std::uint8_t velocity : {20, 127})
                for (bool soft : {false, true}) {
                    auto plain = make(knobs);
                    plain->partial_combs.clear();
                    const model::NoteSpec a = kept->note_touched(note, velocity, soft, FINAL, 5, std::nullopt, 1);
                    const model::NoteSpec b = plain->note_touched(note, velocity, soft, FINAL, 5, std::nullopt, 1);
                    ASSERT_FALSE(a.partials.empty());
                    EXPECT_TRUE(a.partials == b.partials) << int(note) << " at " << int(velocity) << (soft ? ", soft" : "");
                    EXPECT_EQ(a.knock_level, b.knock_level);
                    EXPECT_EQ(a.contact_time, b.contact_time);
                }
    }
}
