/*
 * Checks three JSON tables looked up by MIDI key: late slopes and after levels per velocity layer,
 * per-partial corrections in dB, and banded pings with a power and a time. Small builders write
 * documents that are plain except at a chosen key or cell, and each test parses one and then
 * queries it. The lookups treat gaps differently: a slope missing from one layer is taken from the
 * other, while a ping missing at one key weighs in as silence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "piano_engine/ping/ping.hpp"
#include "piano_engine/ring/ring.hpp"

using piano_engine::ping::Ping;
using piano_engine::ring::RingTable;
using piano_engine::ring::RingTone;

namespace {

// 88 keys of two layers; key 39 (C4) carries the interesting partials.
std::string ring_document(std::size_t keys, bool with_after) {
    // Both lists run key, then layer; late has a further list of partials, whose length may differ
    // between layers. Index 39 is MIDI 60, as index 0 is MIDI 21.
    std::string late, after;
    for (std::size_t k = 0; k < keys; ++k) {
        if (k > 0) late += ',', after += ',';
        late += k == 39 ? "[[-2.0, null, -3.0], [-6.1, -1.0]]" : "[[-1.0], [-1.0]]";
        after += k == 39 ? "[-6.64, -12.71]" : "[0, 0]";
    }
    std::string doc = R"({"velocities": [50, 91], "late": [)" + late + "]";
    if (with_after) doc += R"(, "after": [)" + after + "]";
    return doc + "}";
}

}  // namespace

TEST(RingTable, ParseRefusesTheWrongShape) {
    EXPECT_TRUE(RingTable::parse(ring_document(88, true)));
    EXPECT_FALSE(RingTable::parse(ring_document(87, true)));
    EXPECT_FALSE(RingTable::parse(R"({"velocities": [], "late": [)" + std::string(ring_document(88, false)).substr(41)));
    // The after list is optional, and without it the level reads as 0 dB.
    const auto no_after = RingTable::parse(ring_document(88, false));
    ASSERT_TRUE(no_after);
    EXPECT_EQ(no_after->after_db(60, 70), 0.0);
    EXPECT_FALSE(RingTable::parse(ring_document(88, true) + " x"));
}

TEST(RingTable, LayersAroundTheVelocity) {
    const auto t = RingTable::parse(ring_document(88, true));
    ASSERT_TRUE(t);
    // Partials are counted from 0 in the calls, so index 1 is partial 2 of the comments below.
    const std::uint8_t c4 = 60;
    // Velocity 70 lies 20/41 of the way from 50 to 91.
    EXPECT_NEAR(*t->late_slope(c4, 70, 0), -2.0 * 21 / 41 + -6.1 * 20 / 41, 1e-12);
    // The slope above comes to (-42 - 122) / 41 = -4.0, and this level to about -9.60.
    EXPECT_NEAR(t->after_db(c4, 70), -6.64 * 21 / 41 + -12.71 * 20 / 41, 1e-12);
    EXPECT_EQ(*t->late_slope(c4, 40, 0), -2.0);  // below the first layer: it alone
    EXPECT_EQ(*t->late_slope(c4, 91, 0), -6.1);
    EXPECT_EQ(*t->late_slope(c4, 127, 0), -6.1);
    // Partial 2 is null at layer 50 and present at 91: velocity 70 takes 91's value, 40 has none.
    EXPECT_EQ(*t->late_slope(c4, 70, 1), -1.0);
    // Velocity 40 uses layer 50 alone, so its null is not filled from layer 91.
    EXPECT_FALSE(t->late_slope(c4, 40, 1));
    // Partial 3 exists only in layer 50's list.
    EXPECT_EQ(*t->late_slope(c4, 70, 2), -3.0);
    // From 91 up only the last layer counts, and its list ends after two partials.
    EXPECT_FALSE(t->late_slope(c4, 100, 2));
    EXPECT_FALSE(t->late_slope(c4, 70, 12));
    // Off the keyboard, 21 to 108, a slope has no value, whereas the after level is 0.
    EXPECT_FALSE(t->late_slope(20, 70, 0));
    EXPECT_FALSE(t->late_slope(109, 70, 0));
    EXPECT_EQ(t->after_db(109, 70), 0.0);
}

TEST(RingTone, OnlyCutsCount) {
    std::string rows;
    // Index 56 is MIDI 77, the one key with more than a single partial.
    for (int k = 0; k < 88; ++k) rows += std::string(k ? "," : "") + (k == 56 ? "[0, -2.49, 3]" : "[0]");
    const auto t = RingTone::parse(R"({"partials": [)" + rows + "]}");
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->correction_db(77, 1), -2.49);
    EXPECT_EQ(t->correction_db(77, 2), 0.0);  // +3 dB counts as 0
    // A partial past the end of the row and a key below 21 both mean no correction.
    EXPECT_EQ(t->correction_db(77, 3), 0.0);
    EXPECT_EQ(t->correction_db(15, 0), 0.0);
    EXPECT_FALSE(RingTone::parse(R"({"partials": [[0]]})"));
}

namespace {

// The closing line break must not count as trailing text, unlike the " x" refused for the ring
// table.
std::string ping_document(std::string notes) {
    return R"({"velocities": [35, 61, 91, 124], "bands": [[1500, 2500], [2500, 4000], [4000, 6000], [6000, 8500], [8500, 11000]], "notes": {)" +
           notes + "}}\r\n";
}

// The cell goes into the lowest band of every layer, and the other four bands stay null.
std::string layers(std::string_view cell = "null", int count = 4) {
    std::string out = "[";
    for (int l = 0; l < count; ++l) {
        out += l ? ",[" : "[";
        for (int b = 0; b < 5; ++b) out += std::string(b ? "," : "") + std::string(b == 0 ? cell : "null");
        out += "]";
    }
    return out + "]";
}

}  // namespace

TEST(Ping, ParseErrors) {
    // Key 33 is well formed, so the message must name the key that is at fault, 60.
    const auto three = Ping::parse(ping_document(R"("33": )" + layers() + R"(, "60": )" + layers("null", 3)));
    ASSERT_FALSE(three);
    EXPECT_EQ(three.error(), "ping table: key 60 does not have 4 layers of 5 bands");
    EXPECT_EQ(Ping::parse(ping_document("")).error(), "ping table: no notes");
    // A negative number, one too large for 8 bits, trailing letters and an empty key are all
    // refused; a plus sign or leading zero, below, is accepted.
    for (std::string_view key : {"-60", "256", "6a", ""}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(Ping::parse(ping_document("\"" + std::string(key) + "\": " + layers())));
    }
    for (std::string_view key : {"+60", "060"}) {
        const auto p = Ping::parse(ping_document("\"" + std::string(key) + "\": " + layers()));
        ASSERT_TRUE(p) << key;
        EXPECT_EQ(p->notes[0].first, 60);
    }
    EXPECT_FALSE(Ping::parse(ping_document(R"("60": )" + layers("[1, 2, 3]"))));
    // The same key twice is an error; neither entry wins.
    EXPECT_FALSE(Ping::parse(ping_document(R"("60": )" + layers() + R"(, "60": )" + layers())));
}

TEST(Ping, BandsBetweenKeysAndLayers) {
    const auto p = Ping::parse(ping_document(R"("45": )" + layers("[-10, 1.0]") + R"(, "51": )" +
                                             layers("[-20, 0]")));
    ASSERT_TRUE(p) << p.error();
    // MIDI 46 lies 1/6 of the way from 45 to 51; time 0 counts as 1 ms.
    const auto bands = p->bands_at(46, 124);
    // Bands that are null at both keys are left out of the result.
    ASSERT_EQ(bands.size(), 1u);
    const double a45 = std::pow(10.0, -1.0), a51 = std::pow(10.0, -2.0);
    const double power = 5.0 / 6 * a45 + 1.0 / 6 * a51;
    EXPECT_NEAR(bands[0].power, power, 1e-15);
    // Times are averaged as logarithms weighted by power. Key 45's 1 s has logarithm 0 and drops
    // out of the sum, so with a power of 0.085 the time is about 0.873 s.
    EXPECT_NEAR(bands[0].time_s, std::exp(1.0 / 6 * a51 * std::log(0.001) / power), 1e-12);
    EXPECT_EQ(bands[0].lower_hz, 1500);
    EXPECT_EQ(bands[0].upper_hz, 2500);
    // Below and above the measured keys: the end key alone.
    EXPECT_NEAR(p->bands_at(21, 35)[0].power, a45, 1e-15);
    EXPECT_NEAR(p->bands_at(100, 35)[0].time_s, 0.001, 1e-15);

    // A missing corner counts as silence: the weights are not renormalised.
    const auto half = Ping::parse(ping_document(R"("45": )" + layers("[-10, 1.0]") + R"(, "51": )" + layers()));
    ASSERT_TRUE(half);
    // Key 48 is halfway, so the power is 0.05; renormalised weights would give 0.1.
    EXPECT_NEAR(half->bands_at(48, 61)[0].power, 0.5 * a45, 1e-15);
    EXPECT_TRUE(half->bands_at(51, 61).empty());
}
