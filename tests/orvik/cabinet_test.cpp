/*
 * Checks how knob values turn into a cabinet description, and how tuning numbers follow from that
 * description or from an override text. The cabinet cases go through describe(), which lays a few
 * replacements over a full knob table and gives Cabinet::from_knobs a lookup into it. The tuning
 * cases use no knobs: they search an override text directly, or fill in a Cabinet by hand and pass
 * it to Tuning::of with and without such a text.
 */
#include "orvik/cab/cabinet.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>

#include "orvik/cab/tuning.hpp"
#include "orvik/knob_choice.hpp"

namespace {

using orvik::cab::Cabinet;

// The seven cabinet knobs at their table defaults, with some replaced.
Cabinet describe(std::map<std::string, double> set) {
    std::map<std::string, double> knobs = {{"cab_speakers", 2}, {"cab_size", 1},           {"cab_back", 0},
                                           {"cab_cone", 0.5},   {"cab_mic", 0},            {"cab_mic_distance", 2},
                                           {"cab_mic_place", 0.3}};
    // at() throws for a name missing from the table, so a misspelt knob stops the test instead of
    // being added and ignored.
    for (auto& [k, v] : set) knobs.at(k) = v;
    return Cabinet::from_knobs([&](std::string_view name) { return knobs.at(std::string(name)); });
}

TEST(KnobChoice, RoundsHalfAwayAndClamps) {
    // 2.5 rounds up to row 3 and 2.49 down to 2; anything below zero ends at row 0 and anything
    // past the end at the last row. NaN has no nearest row and gives 0.
    const struct {
        double value;
        unsigned last, row;
    } cases[] = {{2.5, 5, 3}, {2.49, 5, 2}, {-1, 5, 0}, {-0.5, 5, 0}, {9, 5, 5}, {NAN, 8, 0}, {INFINITY, 8, 8},
                 {-INFINITY, 3, 0}, {1e300, 2, 2}, {0.5, 2, 1}};
    for (const auto& c : cases) EXPECT_EQ(orvik::knob_choice(c.value, c.last), c.row) << c.value;
}

TEST(CabinetDescription, FromKnobs) {
    const Cabinet c412 = describe({{"cab_speakers", 6}});
    EXPECT_EQ(c412.impedance, 16.0);
    EXPECT_EQ(c412.speakers, 4u);
    EXPECT_EQ(c412.back, 1u);  // the 4x12's own back: closed
    EXPECT_EQ(describe({{"cab_speakers", 2}}).back, 2u);  // the 1x12: open
    // Back choice 0 keeps the cabinet's own back, a later choice replaces it, and 7 is clamped to
    // the last one, 3.
    EXPECT_EQ(describe({{"cab_speakers", 2}, {"cab_back", 3}}).back, 3u);
    EXPECT_EQ(describe({{"cab_speakers", 2}, {"cab_back", 7}}).back, 3u);
    EXPECT_EQ(describe({{"cab_mic_distance", 0.5}}).mic_distance, 1.0);
    EXPECT_EQ(describe({{"cab_mic_distance", 40}}).mic_distance, 30.0);
    EXPECT_EQ(describe({{"cab_size", 2}}).size, 1.6);
    EXPECT_EQ(describe({{"cab_size", 0.1}}).size, 0.6);
    EXPECT_EQ(describe({{"cab_mic", 1.5}}).mic, 2u);
    EXPECT_FALSE(c412.voltage_drive);

    const Cabinet nan_row = describe({{"cab_speakers", NAN}});
    EXPECT_EQ(nan_row.cone_radius, 0.084);  // the 1x8
    EXPECT_EQ(nan_row.breakup_hz, 700.0);
    const Cabinet c810 = describe({{"cab_speakers", 8.4}});
    EXPECT_EQ(c810.speakers, 8u);
    EXPECT_EQ(c810.impedance, 4.0);
    EXPECT_EQ(c810.columns, 2u);
}

TEST(CabTuning, OverrideText) {
    using orvik::cab::over_value_in;
    // The first item with the exact name and a readable number wins: "nocal=x,nocal=1" passes over
    // the x and gives 1, while "nocal=1,nocal=0" stops at 1. A space on either side of the item's
    // "=value" spoils it, leaving the fallback 0.25.
    const struct {
        std::optional<std::string> text;
        double value;
    } cases[] = {
        {std::nullopt, 0.25},         {"nocal=1", 1},          {"nocal=x,nocal=1", 1},
        {"nocal=1,nocal=0", 1},       {"nocal,fb=3", 0.25},    {"nocal", 0.25},
        {"xnocal=1,nocal =2", 0.25},  {"fb=2,nocal=-1.5e1", -15}, {"", 0.25},
        {"nocal=1 ", 0.25},           {",,nocal=7,", 7},       {"nocal=", 0.25},
    };
    for (const auto& c : cases) EXPECT_EQ(over_value_in(c.text, "nocal", 0.25), c.value) << c.text.value_or("(unset)");
}

TEST(CabTuning, DefaultsFollowTheCone) {
    Cabinet c;
    c.cone = 1.0;
    c.breakup_hz = 400;
    c.cap_hz = 5000;
    const auto t = orvik::cab::Tuning::of(c, std::nullopt);
    EXPECT_DOUBLE_EQ(t.fb, 1.2 * 400);
    EXPECT_DOUBLE_EQ(t.eta, 0.5);
    EXPECT_DOUBLE_EQ(t.refl, 0.8);
    EXPECT_DOUBLE_EQ(t.fcap, 1.1 * 5000);
    EXPECT_DOUBLE_EQ(t.qcap, 3.0);
    EXPECT_FALSE(t.piston);
    EXPECT_EQ(t.moden, 14.0);
    const auto o = orvik::cab::Tuning::of(c, std::string("piston=1,eta=0.7,omni=0.4"));
    EXPECT_TRUE(o.piston);
    EXPECT_FALSE(o.omni);
    EXPECT_EQ(o.eta, 0.7);
}

}  // namespace
