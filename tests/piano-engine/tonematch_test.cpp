/*
 * Checks the tone match table: which documents parse, how curves and levels blend between keys and
 * velocity layers, and how a curve is read at a ratio. The document helper writes values linear in
 * key and layer, so blended results can be worked out by hand. Keys, velocities and ratios outside
 * the table are expected to take the nearest edge value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "piano_engine/tonematch/tonematch.hpp"

using piano_engine::tonematch::ToneMatch;

namespace {

// Keys 45 and 51, velocities 35/61/91/124, ratios 1 and 2; db = key + layer * 10 + ratio index,
// level = key / 10 + layer.
std::string document(std::string_view extra_level = "", bool with_level = true) {
    // For key 51, layer 2 and the second ratio, db is 51 + 20 + 1 = 72; the level there is 5.1 + 2
    // = 7.1.
    std::string db = "[", level = "[";
    for (int key : {45, 51}) {
        db += key == 45 ? "[" : ",[";
        level += key == 45 ? "[" : ",[";
        for (int l = 0; l < 4; ++l) {
            db += (l ? "," : "") + std::string("[") + std::to_string(key + l * 10) + "," + std::to_string(key + l * 10 + 1) + "]";
            level += (l ? "," : "") + std::to_string(key / 10.0 + l);
        }
        db += "]";
        level += "]";
    }
    db += "]";
    // The extra text lands inside the outer array, so it must bring its own leading comma.
    level += std::string(extra_level) + "]";
    std::string out = R"({"keys": [45, 51], "velocities": [35, 61, 91, 124], "ratios": [1, 2], "db": )" + db;
    if (with_level) out += R"(, "level": )" + level;
    return out + "}\r\n";
}

}  // namespace

TEST(ToneMatch, ParseChecksConsistency) {
    EXPECT_TRUE(ToneMatch::parse(document()));
    const auto no_level = ToneMatch::parse(document("", false));
    ASSERT_TRUE(no_level);
    // The level table is optional; without it the level reads 0 dB.
    EXPECT_EQ(no_level->level_db(48, 70), 0.0);
    const std::string inconsistent = "tone match table: empty or inconsistent";
    EXPECT_EQ(ToneMatch::parse(document(",[1,2,3,4]")).error(), inconsistent);  // 3 level rows, 2 keys
    EXPECT_EQ(ToneMatch::parse(R"({"keys": [], "velocities": [1], "ratios": [1], "db": []})").error(), inconsistent);
    EXPECT_EQ(ToneMatch::parse(R"({"keys": [60], "velocities": [1], "ratios": [1, 2], "db": [[[0]]]})").error(),
              inconsistent);
    // A repeated member name is refused even though both copies agree.
    EXPECT_FALSE(ToneMatch::parse(R"({"keys": [60], "velocities": [1], "ratios": [1], "db": [[[0]]], "keys": [60]})"));
    // One key: every note takes that row alone.
    const auto one = ToneMatch::parse(R"({"keys": [60], "velocities": [1], "ratios": [1], "db": [[[7]]]})");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->curve(21, 100), std::vector<double>{7});
    EXPECT_EQ(one->curve(108, 0), std::vector<double>{7});
}

TEST(ToneMatch, CurveBetweenKeysAndLayers) {
    const auto t = ToneMatch::parse(document());
    ASSERT_TRUE(t);
    // MIDI 46: key weight 1/6; velocity 48: layers 35 and 61 half and half.
    const auto c = t->curve(46, 48);
    ASSERT_EQ(c.size(), 2u);
    // Half way between the layers each key gives its value plus 5, so the result is 5/6 * 50 + 1/6
    // * 56 = 51.
    EXPECT_NEAR(c[0], 5.0 / 6 * (45 + 5) + 1.0 / 6 * (51 + 5), 1e-12);
    EXPECT_NEAR(c[1], 5.0 / 6 * (46 + 5) + 1.0 / 6 * (52 + 5), 1e-12);
    EXPECT_EQ(t->curve(108, 127), (std::vector<double>{51 + 30, 52 + 30}));
    EXPECT_EQ(t->curve(21, 20), (std::vector<double>{45, 46}));
    EXPECT_NEAR(t->level_db(46, 48), 5.0 / 6 * (4.5 + 0.5) + 1.0 / 6 * (5.1 + 0.5), 1e-12);
}

TEST(ToneMatch, AtFollowsTheLogOfTheRatio) {
    const std::vector<double> ratios = {1, 2, 3, 4, 5.5, 8, 11.5, 16.5, 23.5, 33, 46.5, 66, 94, 135};
    std::vector<double> curve(ratios.size());
    // Squares make each segment rise by a different amount, so reading the wrong segment shows.
    for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<double>(i * i);
    EXPECT_EQ(ToneMatch::at(ratios, curve, 0.5), 0.0);
    EXPECT_EQ(ToneMatch::at(ratios, curve, 200), curve.back());
    EXPECT_EQ(ToneMatch::at(ratios, curve, 135), curve.back());
    EXPECT_NEAR(ToneMatch::at(ratios, curve, 1.4142), std::log(1.4142) / std::log(2.0), 1e-12);
    EXPECT_NEAR(std::log(1.4142) / std::log(2.0), 0.5, 5e-5);
    // Ratio 6 lies between 5.5 (value 16) and 8 (value 25), at 0.232 of the way in logs, which
    // gives about 18.09.
    EXPECT_NEAR(ToneMatch::at(ratios, curve, 6), 16 + 9 * std::log(6 / 5.5) / std::log(8 / 5.5), 1e-12);
}
