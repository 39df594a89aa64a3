#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "piano_engine/model/key_queries.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"

using namespace piano_engine;
using pluck::PluckSetup;

namespace {

PluckSetup guitar(std::optional<pluck::Pickup> pickup = std::nullopt, double point = 0.18) {
    return PluckSetup({40, 45, 50, 55, 59, 64}, std::vector<double>(6, 8e-5), "steel", point, 0.0015 * std::pow(20, 0.6),
                      pickup);
}

}  // namespace

TEST(PluckSetup, ChooseStringAndFret) {
    const PluckSetup g = guitar();
    struct Case {
        int note;
        std::vector<bool> busy;
        std::size_t string;
        int fret;
    };
    const Case cases[] = {
        {64, {}, 5, 0},
        {52, {}, 2, 2},                                        // string 1 at fret 7 loses on the fret
        {52, {false, false, true}, 1, 7},                      // string 2 busy
        {52, {true, true, true, true, true, true}, 2, 2},      // all busy: the lowest fret anyway
        {30, {}, 0, 0},                                        // below the lowest open string
        {87, {}, 5, 22},                                       // beyond the last string's highest fret
        {86, {}, 5, 22},
        {40, {true}, 0, 0},                                    // only string 0 reaches it, busy or not
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        std::unique_ptr<bool[]> busy(new bool[c.busy.size() + 1]);
        for (std::size_t i = 0; i < c.busy.size(); ++i) busy[i] = c.busy[i];
        const auto [string, fret] = g.choose(static_cast<std::uint8_t>(c.note), std::span<const bool>(busy.get(), c.busy.size()));
        EXPECT_EQ(string, c.string);
        EXPECT_EQ(fret, c.fret);
    }
}

TEST(PluckSetup, AmplitudeOfPluckAndPickup) {
    using std::numbers::pi;
    const PluckSetup middle = guitar(std::nullopt, 0.5);
    const double w = 0.0015 * std::pow(20, 0.6);
    for (unsigned n : {2u, 4u, 6u})
        EXPECT_NEAR(middle.amplitude(n, 200.0 * n, 0), 0.0001 / n * std::exp(-std::pow(pi * n * w, 2) / 2), 1e-15) << n;

    // At fret 12 the points act at twice their shares: 0.18 plucks like 0.36 on the open string.
    const PluckSetup plain = guitar();
    const PluckSetup doubled({40}, {0.0}, std::nullopt, 0.36, w * 2, std::nullopt);
    for (unsigned n = 1; n < 8; ++n) EXPECT_NEAR(plain.amplitude(n, 100, 12), doubled.amplitude(n, 100, 0), 1e-15);

    // The pickup: an independent evaluation of its response at one partial.
    const pluck::Pickup p{0.12, 0.01, 3500, 2, 0.7, 0.6};
    const PluckSetup picked = guitar(p);
    const unsigned n = 3;
    const double f = 1200;
    const double comb = std::fabs(std::sin(pi * n * 0.12));
    const double corner = 3500 / std::sqrt(1 + 99 * 0.09);
    const double q = 1.5 * 0.49 + 0.5;
    const double x = f / corner;
    const double h = comb / std::sqrt(std::pow(x / q, 2) + std::pow(1 - x * x, 2));
    const double ap = std::exp(-std::pow(pi * n * 0.01, 2) / 2);
    EXPECT_NEAR(picked.amplitude(n, f, 0), plain.amplitude(n, f, 0) * (ap * h * 0.6 + 0.4), 1e-15);
    EXPECT_EQ(guitar(pluck::Pickup{0.12, 0.01, 3500, 2, 0.7, 0.0}).amplitude(n, f, 0), plain.amplitude(n, f, 0));
}

TEST(KeyQueries, DamperStrength) {
    params::Params p;
    ASSERT_TRUE(p.set("damper", 0.5));
    EXPECT_EQ(model::damper_strength(p.values, 67), 0.25);
    EXPECT_EQ(model::damper_strength(p.values, 68), 0.25);
    ASSERT_TRUE(p.set("top_dampers", 0));
    EXPECT_EQ(model::damper_strength(p.values, 67), 0.25);
    EXPECT_EQ(model::damper_strength(p.values, 68), 0.0);
    ASSERT_TRUE(p.set("damper_scale", 0));
    EXPECT_EQ(model::damper_strength(p.values, 10), 0.5);
}

TEST(KeyQueries, CharacterShare) {
    struct Case {
        double seed, character;
        std::uint64_t want_seed;
        double share;
    };
    const Case cases[] = {{0, 100, 0, 0}, {7, 25, 7, 0.25}, {7, 40, 7, 0.7}, {7, 10, 7, 0.1},
                          {7, 60, 7, 1.0}, {1e12, 0, 1000000000000, 0.0}};
    for (const auto& c : cases) {
        params::Params p;
        ASSERT_TRUE(p.set("seed", c.seed));
        ASSERT_TRUE(p.set("character", c.character));
        const auto [seed, share] = model::character_share(p.values);
        EXPECT_EQ(seed, c.want_seed);
        EXPECT_NEAR(share, c.share, 1e-12) << c.character;
    }
}

TEST(KeyQueries, UnisonShare) {
    EXPECT_EQ(model::unison_share(1, 2, 1, 0.5, 0.3), 0.0);
    EXPECT_EQ(model::unison_share(1, 2, 3, 0.5, 1.0), 0.0);
    EXPECT_NEAR(model::unison_share(std::numbers::pi, 0, 2, 0, 0.0), 0.5, 1e-4);
    // Three strings: the coherence at the answer is the target.
    const double a = 2.0, b = 3.5, e = 0.6, target = 0.4;
    const double t = model::unison_share(a, b, 3, e, target);
    EXPECT_NEAR((std::cos(a * t) + std::cos(b * t) + e * std::cos((b - a) * t)) / (2 + e), target, 1e-3);
}
