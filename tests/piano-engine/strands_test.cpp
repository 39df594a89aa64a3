/*
 * Checks what is built from seeds: the strand layout, the character of a note and the voice made
 * of random curves. The builders take seeds and settings and return plain records, so the cases
 * compare whole records for equality or redraw the generator's numbers to predict a result. A seed
 * of zero is a special value in several arguments and gets its own checks. Cases share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "korvane_base/splitmix.hpp"
#include "piano_engine/model/character.hpp"
#include "piano_engine/strands/strands.hpp"
#include "piano_engine/voice/voice.hpp"

using namespace piano_engine;
using strands::Point;
using strands::Strands;

namespace {

// A point outside the unit disc is pulled back along its own direction, so (3, 4) becomes (0.6,
// 0.8). A point inside is returned untouched, without rounding.
Point in_disc(double x, double y) {
    const double l = std::sqrt(x * x + y * y);
    return l > 1 ? Point{x / l, y / l} : Point{x, y};
}

}  // namespace

TEST(Strands, SameArgumentsSameStrandsAndSeedZeroIsALayout) {
    const Strands a = Strands::build(7, 11, 0.5, 9, 4, 2, 1.5, 3, 5);
    EXPECT_EQ(a, Strands::build(7, 11, 0.5, 9, 4, 2, 1.5, 3, 5));
    EXPECT_NE(a, Strands::build(8, 11, 0.5, 9, 4, 2, 1.5, 3, 5));

    // Zero is an ordinary first seed here: the layout must still be complete, with one to four
    // groups.
    const strands::Layout zero = strands::Layout::make(0, 1);
    EXPECT_EQ(zero.anchors.size(), strands::ANCHOR_SETS);
    EXPECT_GE(zero.groups.size(), 1u);
    EXPECT_LE(zero.groups.size(), 4u);
    // Points scaled onto the rim may round to just over 1, hence the small allowance.
    for (const auto& row : zero.anchors)
        for (const Point& p : row) EXPECT_LE(p.x * p.x + p.y * p.y, 1.0 + 1e-12);
}

TEST(Strands, FirstDrawsPickTheGroupCount) {
    // The layout stream's first draw alone decides how many groups there are.
    for (std::uint64_t seed : {0ull, 1ull, 2ull, 3ull, 99ull, 12345ull}) {
        // For seed 0 the product vanishes and the generator starts from the second constant alone.
        // Another draw made before the group count would break this case.
        korvane_base::SplitMix64 rng((seed * 0x9E3779B97F4A7C15ULL) ^ 0x9E3779B928EEA914ULL);
        const double u = rng.uniform();
        // The four counts get 40, 30, 20 and 10 percent of the draws: u = 0.75 gives three groups.
        const std::size_t expected = u < 0.4 ? 1 : u < 0.7 ? 2 : u < 0.9 ? 3 : 4;
        EXPECT_EQ(strands::Layout::make(seed, 1).groups.size(), expected) << seed;
    }
}

TEST(Strands, NoVariationWithoutASecondSeedOrMix) {
    const Strands plain = Strands::build(5, 0, 0.7, 3, 2, 1, 1, 1, 1);
    EXPECT_EQ(Strands::build(5, 5, 0.7, 3, 2, 1, 1, 1, 1), plain);  // second seed equal to the first
    EXPECT_EQ(Strands::build(5, 9, 0.0, 3, 2, 1, 1, 1, 1), plain);  // no mix
    const Strands varied = Strands::build(5, 9, 0.7, 3, 2, 1, 1, 1, 1);
    EXPECT_NE(varied.anchors, plain.anchors);
    EXPECT_EQ(varied.group_of, plain.group_of);  // a variation never regroups
}

TEST(Strands, SeedZeroTurnsSpreadDepthAndGrainOff) {
    // The fourth argument is the seed being switched off. The sizes passed after it are not zero,
    // so the zeros below come from the seed.
    const Strands off = Strands::build(5, 0, 0, 0, 4, 2, 1, 3, 5);
    EXPECT_EQ(off.spread, 0.0);
    EXPECT_EQ(off.depth, 0.0);
    for (double g : off.grain) EXPECT_EQ(g, 0.0);
    const Strands on = Strands::build(5, 0, 0, 3, 40, 20, 1, 30, 5);
    // The sizes passed, 40, 20 and 30, exceed the limits and come back as 16, 16 and 8.
    EXPECT_EQ(on.spread, 16.0);
    EXPECT_EQ(on.depth, 16.0);
    EXPECT_EQ(on.key_variation, 8.0);
    // Onsets come from the first seed alone.
    EXPECT_EQ(on.onset_time, off.onset_time);
    for (double t : on.onset_time) {
        EXPECT_GE(t, 0.08);
        EXPECT_LT(t, 0.4);
    }
}

TEST(Strands, PointInterpolatesAnchorsAndAddsTheKeyOffset) {
    const Strands s = Strands::build(21, 0, 0, 4, 2, 0.5, 1, 1, 1);
    // Anchor sets lie twelve keys apart: key 87 gives 87 / 12 = 7.25, so set 7 and a quarter, and
    // key 30 gives 2.5.
    struct Case {
        std::size_t key, lower;
        double t;
    };
    // Key 87 lies a quarter of the way from anchor set 7 to 8; key 0 is anchor set 0.
    for (const Case c : {Case{87, 7, 0.25}, Case{0, 0, 0.0}, Case{30, 2, 0.5}}) {
        for (std::size_t i : {0u, 7u, 19u}) {
            const Point a = s.anchors[c.lower][i], b = s.anchors[c.lower + 1][i], o = s.key_offsets[c.key][i];
            // The offset is added before the point is limited to the disc; limiting first could
            // leave the sum outside.
            const Point want = in_disc(a.x + c.t * (b.x - a.x) + 0.5 * o.x, a.y + c.t * (b.y - a.y) + 0.5 * o.y);
            const Point got = s.point(c.key, i);
            EXPECT_NEAR(got.x, want.x, 1e-15) << c.key << " " << i;
            EXPECT_NEAR(got.y, want.y, 1e-15) << c.key << " " << i;
        }
    }
    // Index 19 is the last strand, so 20 must stop the program. The death check runs the call in a
    // child process.
    EXPECT_DEATH((void)s.point(0, 20), "strand index");
}

TEST(Character, StrengthEnds) {
    const model::Character none = model::Character::of(77, 0);
    // At strength 0 the seed has no say: the result is the neutral character.
    EXPECT_EQ(none, (model::Character{0, 0, 0, 0, 1, 1}));
    for (std::uint64_t seed : {1ull, 77ull, 1000ull}) {
        const model::Character full = model::Character::of(seed, 100);
        for (double v : {full.range, full.spread, full.depth, full.texture}) {
            EXPECT_GE(v, 1.2);
            EXPECT_LE(v, 2.0);
        }
        EXPECT_GE(full.key_variation, 0.0);
        EXPECT_LE(full.key_variation, 4.0);
    }
}

TEST(Voice, EntriesWeightsAndUnitMeanSquare) {
    const voice::Voice one = voice::Voice::character(9, 0, 0.5, 3);
    ASSERT_EQ(one.entries.size(), 1u);
    EXPECT_EQ(one.entries[0].weight, 1.0);
    EXPECT_EQ(one.strength, 3.0);
    // A first seed of zero silences the voice, whatever strength is asked.
    EXPECT_EQ(voice::Voice::character(0, 4, 0.5, 3).strength, 0.0);
    EXPECT_EQ(voice::Voice::character(9, 9, 0.5, 3).entries.size(), 1u);

    const voice::Voice two = voice::Voice::character(9, 4, 0.3, 30);
    ASSERT_EQ(two.entries.size(), 2u);
    // The weights are sqrt(1 - 0.3^2) and 0.3. Their squares add to 1, so mixing in a second seed
    // keeps the power.
    EXPECT_DOUBLE_EQ(two.entries[0].weight, std::sqrt(0.91));
    EXPECT_DOUBLE_EQ(two.entries[1].weight, 0.3);
    EXPECT_EQ(two.entries[0].curves, one.entries[0].curves);  // the first seed's curves are its own
    // The strength asked was 30; it is held to 16.
    EXPECT_EQ(two.strength, 16.0);

    // Every curve's mean square along its argument is 1, and its frequencies keep their ranges.
    const double lo[] = {0.15, 0.1, 0.1, 0.3, 0.3}, hi[] = {1.1, 0.6, 0.6, 1.5, 1.5};
    for (std::size_t c = 0; c < 5; ++c) {
        double power = 0;
        for (const auto& k : two.entries[1].curves[c].components) {
            // A sinusoid of amplitude a has mean square a^2 / 2, and components of different
            // frequencies add their powers.
            power += k.amplitude * k.amplitude / 2;
            EXPECT_GE(k.frequency, lo[c]);
            EXPECT_LT(k.frequency, hi[c]);
        }
        EXPECT_NEAR(power, 1.0, 1e-12);
    }
}
