/*
 * Checks how a plucked string is set up and how a few per-key values are derived from the knobs.
 * PluckSetup is built directly or from a sound's parameters, then asked for a string and fret or
 * for the strength of a partial; the key queries are plain functions of the parameter values.
 * Expected results are worked out by hand, by a separate formula, or by comparing two setups that
 * must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include <nlohmann/json.hpp>

#include "korvane_core/params/params.hpp"
#include "korvane_core/pluck/strings.hpp"
#include "piano_engine/model/key_queries.hpp"
#include "piano_engine/params/params.hpp"
#include "piano_engine/pluck/pluck_setup.hpp"

using namespace piano_engine;
using pluck::PluckSetup;

namespace {

// The pluck width has the form from_params uses for pluck_soft, here at softness 0.6: 0.0015 *
// 20^0.6, about 0.009.
PluckSetup guitar(std::optional<pluck::Pickup> pickup = std::nullopt, double point = 0.18) {
    return PluckSetup({40, 45, 50, 55, 59, 64}, std::vector<double>(6, 8e-5), "steel", point, 0.0015 * std::pow(20, 0.6),
                      pickup);
}

}  // namespace

// The lowest fret wins among the free strings that reach the note within 22 frets; busy strings
// are considered again when no free one reaches it. Strings past the end of a short busy list
// count as free. Notes out of range are clamped: 87 gets fret 22 on string 5, just like 86.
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

TEST(PluckSetup, FromASoundsKnobs) {
    using korvane_core::params::Params;
    const auto sound = [](std::initializer_list<std::pair<std::string_view, double>> set, const char* block = nullptr) {
        Params p;
        for (const auto& [name, value] : set) EXPECT_TRUE(p.set(name, value).has_value()) << name;
        if (block) p.piano = std::make_shared<const nlohmann::json>(nlohmann::json::parse(block));
        return p;
    };
    // The pe_voicing knob is rounded and outranks the block: 1 is electric, 2 steel, 3 nylon.
    // Rounded to 0 it leaves the choice to the block, where a voicing that is not a string counts
    // as absent.
    const struct {
        Params knobs;
        std::optional<std::string> voicing;
    } voicings[] = {
        {sound({}), std::nullopt},
        {sound({{"pe_voicing", 1.49}}), "electric"},
        {sound({{"pe_voicing", 1.5}}), "steel"},
        {sound({{"pe_voicing", 2.5}}), "nylon"},  // halves away from zero
        {sound({{"pe_voicing", 3}}, R"({"voicing": "steel"})"), "nylon"},
        {sound({{"pe_voicing", 0.4}}, R"({"voicing": "steel"})"), "steel"},
        {sound({}, R"({"voicing": "Grand"})"), "Grand"},  // passed on as written
        {sound({}, R"({"voicing": 2})"), std::nullopt},
        {sound({}, R"({"params": {}})"), std::nullopt},
    };
    for (const auto& c : voicings) EXPECT_EQ(PluckSetup::from_params(c.knobs).voicing(), c.voicing);

    const Params knobs = sound({{"string_count", 4}, {"string_low", 28}, {"string_stiffness", 20}, {"pluck_point", 0.3},
                                {"pluck_soft", 0.25}, {"pickup_point", 0.2}, {"pickup_width", 0.01}, {"pickup_hz", 2000},
                                {"pickup_q", 3}, {"pickup_tone", 0.5}, {"pickup_mix", 0.4}});
    const PluckSetup bass = PluckSetup::from_params(knobs);
    const auto strings = korvane_core::pluck::Strings::from_params(knobs.values);
    EXPECT_EQ(bass.open_notes(), (std::vector<std::uint8_t>{28, 33, 38, 43}));
    EXPECT_EQ(bass.open_notes().size(), strings.count());
    EXPECT_EQ(bass.stiffness(), std::vector<double>(4, 20 * 0.00001));
    EXPECT_EQ(bass.pluck_point(), 0.3);
    // Softness 0.25 gives 0.0015 * 20^0.25, about 0.0032.
    EXPECT_DOUBLE_EQ(bass.pluck_width(), 0.0015 * std::pow(20, 0.25));
    ASSERT_TRUE(bass.pickup().has_value());
    const pluck::Pickup& k = *bass.pickup();
    EXPECT_EQ(std::vector<double>({k.point, k.width, k.resonance, k.peak, k.tone, k.mix}),
              std::vector<double>({0.2, 0.01, 2000, 3, 0.5, 0.4}));
    EXPECT_FALSE(PluckSetup::from_params(sound({{"pickup_mix", 0}})).pickup().has_value());
}

TEST(PluckSetup, AmplitudeOfPluckAndPickup) {
    using std::numbers::pi;
    // The middle of the string is a node of the even partials, where sin(pi * n / 2) is 0. The
    // expected value has 0.0001 / n in its place, so these partials are faint but not zero.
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
    // 0.09 is (1 - 0.7)^2, so tone 0.7 lowers the 3500 Hz resonance by sqrt(9.91) to about 1112
    // Hz. It also flattens the peak from 2 to 1.5 * 0.7^2 + 0.5 = 1.235; at tone 1 both would keep
    // their values.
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
    // Settings add up on the same p. Without top dampers key 68 loses its damping while 67 keeps
    // it, and damper_scale 0 below brings back the knob's plain 0.5.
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
    // Characters 10 and 25 give their percentage, but 40 already gives 0.7 and 60 the full share.
    // Seed 0 yields no share even at character 100, and a seed of 1e12 needs more than 32 bits.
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
    // One string, or a target of 1, needs no spread and gives 0. For two strings the answer solves
    // cos(pi * t) = 0, which first happens at t = 0.5.
    EXPECT_EQ(model::unison_share(1, 2, 1, 0.5, 0.3), 0.0);
    EXPECT_EQ(model::unison_share(1, 2, 3, 0.5, 1.0), 0.0);
    EXPECT_NEAR(model::unison_share(std::numbers::pi, 0, 2, 0, 0.0), 0.5, 1e-4);
    // Three strings: the coherence at the answer is the target.
    const double a = 2.0, b = 3.5, e = 0.6, target = 0.4;
    const double t = model::unison_share(a, b, 3, e, target);
    // Puts the answer back into the coherence formula, which is 1 at t = 0, instead of comparing
    // it with a known t.
    EXPECT_NEAR((std::cos(a * t) + std::cos(b * t) + e * std::cos((b - a) * t)) / (2 + e), target, 1e-3);
}
