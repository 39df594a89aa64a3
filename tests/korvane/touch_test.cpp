/*
 * Checks the touch curve from its formula to its use on played notes. A Touch turns a position
 * from 0 to 1 into a level from 0 to 1, can be written as text and read back, and is worked out
 * into a map of 128 velocities. The velocity table takes such a Touch and maps note-ons through
 * it, keeping a count and the last note. Expected values are mostly worked out by hand or by a
 * separate formula, so they do not lean on the code they check.
 */
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "korvane/player/velocity_table.hpp"
#include "korvane/touch/touch.hpp"

namespace {

using korvane::touch::Shape;
using korvane::touch::Touch;

// The other fields keep their defaults: velocities 1 to 127 and points on the straight line from
// 0.125 to 1.
Touch with(Shape shape, double amount) {
    Touch t;
    t.shape = shape;
    t.amount = amount;
    return t;
}

// Custom points sit at x = 1/8, 2/8 up to 1, with straight lines between them and a start at 0. So
// x = 0.3125 is 2.5 eighths, halfway between the second point 0.2 and the third 0.9, which gives
// 0.55. At amount 1 heavy is x to the fourth power and light its fourth root; at amount 0 light is
// straight.
TEST(Touch, CurveValues) {
    Touch custom = with(Shape::Custom, 0.0);
    custom.points = {0.4, 0.2, 0.9, 1.0, 0.3, 0.6, 0.8, 1.0};
    Touch steep = custom;
    // Halfway to the first point 2.0 is 1.0; holding the points to 1 before drawing the line would
    // give 0.5 instead.
    steep.points = {2.0, 3.0, 3.0, 3.0, 3.0, 3.0, 3.0, 3.0};
    struct Case {
        const char* what;
        Touch touch;
        double x;
        double expected;
    };
    const Case cases[] = {
        {"linear", with(Shape::Linear, 0.9), 0.3, 0.3},
        {"below 0 as 0", with(Shape::Light, 0.5), -0.3, 0.0},
        {"above 1 as 1", with(Shape::Heavy, 0.5), 1.7, 1.0},
        {"light, amount 1", with(Shape::Light, 1.0), 0.5, std::pow(0.5, 0.25)},
        {"heavy, amount 1", with(Shape::Heavy, 1.0), 0.5, 0.0625},
        {"light, amount 0 is straight", with(Shape::Light, 0.0), 0.37, 0.37},
        {"amount beyond 1 held", with(Shape::Heavy, 3.0), 0.5, 0.0625},
        {"fixed", with(Shape::Fixed, 0.0), 0.01, 1.0},
        {"unknown tag as light", with(static_cast<Shape>(9), 1.0), 0.5, std::pow(0.5, 0.25)},
        {"custom: half the first point", custom, 0.0625, 0.2},
        {"custom: exactly the first point", custom, 0.125, 0.4},
        {"custom: inside a later segment", custom, 0.3125, 0.55},
        {"custom: the last point", custom, 1.0, 1.0},
        {"custom: never above 1", steep, 0.0625, 1.0},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.touch.curve(c.x), c.expected, 1e-12) << c.what;
    // A plain number, so that this check does not rest on the same power function as the table.
    EXPECT_NEAR(with(Shape::Light, 1.0).curve(0.5), 0.841, 0.0005);
}

// The eight points take the other curve's values, while shape and amount stay as they were. The
// fourth point lies at x = 4/8, where heavy at amount 1 gives 0.0625.
TEST(Touch, AsDrawnSamplesTheOtherCurve) {
    Touch drawn = with(Shape::Custom, 0.2);
    drawn.as_drawn(with(Shape::Fixed, 0.0));
    for (const double p : drawn.points) EXPECT_EQ(p, 1.0);
    EXPECT_EQ(drawn.shape, Shape::Custom);
    EXPECT_EQ(drawn.amount, 0.2);
    drawn.as_drawn(with(Shape::Heavy, 1.0));
    EXPECT_DOUBLE_EQ(drawn.points[3], 0.0625);
}

TEST(Touch, TextForm) {
    Touch t = with(Shape::Custom, 0.5);
    t.all_notes = true;
    EXPECT_EQ(t.text(), "custom 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000 all");
    EXPECT_EQ(Touch{}.text(), "linear 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000");

    // A text read back equals the curve, with amount and points rounded and held.
    Touch odd = with(Shape::Heavy, 0.12345);
    odd.softest = 10;
    odd.loudest = 120;
    odd.points = {0.11111, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.99999};
    // The amount is written with three decimals and points with four, so 0.99999 comes back as 1;
    // the whole-number velocities come back exactly.
    Touch expected = odd;
    expected.amount = 0.123;
    expected.points[0] = 0.1111;
    expected.points[7] = 1.0;
    EXPECT_EQ(Touch::from_text(odd.text()), expected);
}

// The shape's name may be in any case, but the closing word must be a lower-case "all": "ALL" is
// read without effect, like other extra words. Velocities must be whole numbers from 1 to 127, and
// numbers that are not finite refuse the text.
TEST(Touch, Reading) {
    const std::string points = " 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8";
    struct Case {
        std::string text;
        bool valid;
        Shape shape = Shape::Linear;
        bool all = false;
    };
    const Case cases[] = {
        {"HEAVY 0.3 10 120" + points, true, Shape::Heavy},
        {"  custom\t0.3 +10 120" + points + " all extra words", true, Shape::Custom, true},
        {"light 0.3 10 120" + points + " ALL", true, Shape::Light, false},
        // Unicode white space: a no-break space and an ideographic space.
        {"fixed\u00A00.3\u300010 120" + points, true, Shape::Fixed},
        {"heavy 0.3 0 120" + points, false},
        {"heavy 0.3 10 200" + points, false},
        {"heavy 0.3 10 300" + points, false},
        {"heavy 0.3 10 -5" + points, false},
        {"heavy 0.3 10 12.5" + points, false},
        {"heavy 0.3 10 120 0.1 0.2 0.3 0.4 0.5 0.6 0.7", false},
        {"heavy inf 10 120" + points, false},
        {"heavy nan 10 120" + points, false},
        {"heavy 0.3 10 120 0.1 0.2 nan 0.4 0.5 0.6 0.7 0.8", false},
        {"heavy 0,3 10 120" + points, false},
        {"soft 0.3 10 120" + points, false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto t = Touch::from_text(c.text);
        // Stops the test on a mismatch, so the checks below never look into an empty result.
        ASSERT_EQ(t.has_value(), c.valid) << c.text;
        if (!t) continue;
        EXPECT_EQ(t->shape, c.shape) << c.text;
        EXPECT_EQ(t->all_notes, c.all) << c.text;
        EXPECT_EQ(t->softest, 10) << c.text;
    }
    // Amount and points out of range are held to 0 to 1 instead of refusing the text, unlike the
    // velocities.
    const auto held = Touch::from_text("light 7 1 127 -1 2 0.5 0.5 0.5 0.5 0.5 1e9");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->amount, 1.0);
    EXPECT_EQ(held->points[0], 0.0);
    EXPECT_EQ(held->points[1], 1.0);
}

// Entry v takes the curve at (v-1)/126 and spreads it from softest to loudest; entry 0 stays 0.
// Softest may lie above loudest, which turns the map round.
TEST(Touch, VelocityMap) {
    const auto identity = Touch{}.velocity_map();
    for (int v = 1; v < 128; ++v) EXPECT_EQ(identity[static_cast<std::size_t>(v)], v);
    EXPECT_EQ(identity[0], 0);

    Touch falling;
    falling.softest = 127;
    falling.loudest = 1;
    const auto down = falling.velocity_map();
    EXPECT_EQ(down[1], 127);
    EXPECT_EQ(down[127], 1);

    Touch fixed = with(Shape::Fixed, 0.0);
    fixed.loudest = 90;
    const auto flat = fixed.velocity_map();
    EXPECT_EQ(flat[1], 90);
    EXPECT_EQ(flat[127], 90);

    // Heavy at amount 1: entry v = round(((v-1)/126)^4 × 126 + 1), halves away from zero.
    const auto heavy = with(Shape::Heavy, 1.0).velocity_map();
    // For v = 64 the position is 63/126 = 0.5, so y = 0.0625 × 126 + 1 = 8.875 and the entry is 9.
    for (int v = 1; v < 128; ++v) {
        const double y = std::pow((v - 1) / 126.0, 4.0) * 126.0 + 1.0;
        EXPECT_EQ(heavy[static_cast<std::size_t>(v)], static_cast<int>(std::floor(y + 0.5))) << v;
    }
}

TEST(VelocityTable, MapsNoteOnsAndCountsThem) {
    korvane::player::VelocityTable table;
    EXPECT_EQ(table.map_note_on(100), 100);
    Touch t;
    t.shape = Shape::Custom;
    // Level from x = 1/8 onward: velocity 100 lies at 99/126, so it maps to 1 + 0.5 × 126 = 64.
    t.points = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
    t.all_notes = true;
    table.apply(t);
    EXPECT_TRUE(table.curve_on());
    EXPECT_EQ(table.map(0), 0);  // entry 0 is left alone
    const auto played = table.map_note_on(228);  // 228 mod 128 = 100
    EXPECT_EQ(played, 64);
    // The count sits from bit 16 up, the velocity as played in the middle byte and the mapped one
    // in the lowest. The count is 2 because the note before the curve was applied counts too,
    // while a plain map() does not.
    EXPECT_EQ(table.last_note(), (2u << 16) | (228u % 256 << 8) | 64u);
    // The same points with all_notes off leave the curve off.
    t.all_notes = false;
    table.apply(t);
    EXPECT_FALSE(table.curve_on());
}

}  // namespace
