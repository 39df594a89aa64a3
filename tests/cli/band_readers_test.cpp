/*
 * Checks the readers that turn short texts about a band's parts into values, or into refusals
 * whose exact wording is compared. One test covers the three-field CH=DB=FILE form, the other a
 * level by itself and the two-field CH=NAME form. No state is shared, so the tests can run in
 * either order.
 */
#include <gtest/gtest.h>

#include "korvane/cli/band_readers.hpp"

namespace {

TEST(BandReaders, PartsAcceptedAndRefused) {
    auto ok = korvane::band_part("2=-3=bass.wav");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->channel, 2);
    EXPECT_EQ(ok->level_db, -3.0f);
    EXPECT_EQ(ok->file, "bass.wav");
    EXPECT_EQ(korvane::band_part(" +2 = 0 =a.flac")->channel, 2);
    // Only the first two equals signs separate fields; a later one belongs to the file name. The
    // 16 and 12 here are also the upper limits, both accepted.
    EXPECT_EQ(korvane::band_part("16=12=a=b.wav")->file, "a=b.wav");
    EXPECT_EQ(korvane::band_part("016=-60= x ")->file, " x ");

    // Each text pairs with its complete refusal. The twenty-digit channel is too large even for 64
    // bits and must not wrap into range; 1e39 exceeds a float's range and is reported as inf.
    struct Case {
        const char* text;
        const char* refusal;
    } cases[] = {
        {"2=0", "\"2=0\": write CH=DB=FILE, as 15=-0.9=lead.wav"},
        {"0=0=a.wav", "\"0\" is not a channel from 1 to 16"},
        {"17=0=a.wav", "\"17\" is not a channel from 1 to 16"},
        {"x=0=a.wav", "\"x\" is not a channel from 1 to 16"},
        {"-2=0=a.wav", "\"-2\" is not a channel from 1 to 16"},
        {"+=0=a.wav", "\"+\" is not a channel from 1 to 16"},
        {"99999999999999999999=0=a.wav", "\"99999999999999999999\" is not a channel from 1 to 16"},
        {"2=-61=a.wav", "-61 dB is outside -60 to +12"},
        {"2=12.5=a.wav", "12.5 dB is outside -60 to +12"},
        {"2=abc=a.wav", "\"abc\" is not a number of dB"},
        {"2=inf=a.wav", "inf dB is outside -60 to +12"},
        {"2=NaN=a.wav", "NaN dB is outside -60 to +12"},
        {"2=1e39=a.wav", "inf dB is outside -60 to +12"},
        {"2=0= ", "\"2=0= \": no file"},
        {"2=x= ", "\"2=x= \": no file"},  // the file is checked before the level
        {"\"\t=0=a", "\"\\\"\\t\" is not a channel from 1 to 16"},
    };
    for (const auto& c : cases) {
        auto r = korvane::band_part(c.text);
        // Ends the test at the first text wrongly accepted, before error() is asked of a result
        // that holds a value.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.refusal);
    }
}

TEST(BandReaders, LevelsAndPartPresets) {
    EXPECT_EQ(korvane::band_level_db(" -60 "), -60.0f);
    EXPECT_EQ(korvane::band_level_db("+12"), 12.0f);
    EXPECT_EQ(korvane::band_level_db("-0.9"), -0.9f);
    EXPECT_EQ(korvane::band_level_db("-60.001").error(), "-60.001 dB is outside -60 to +12");
    EXPECT_EQ(korvane::band_level_db("").error(), "\"\" is not a number of dB");

    auto p = korvane::part_preset("15=Vevedadezad");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->channel, 15);
    EXPECT_EQ(p->name, "Vevedadezad");
    // An empty preset name is accepted, whereas a part with a blank file is refused.
    EXPECT_EQ(korvane::part_preset("3=")->name, "");
    EXPECT_EQ(korvane::part_preset("3=a=b")->name, "a=b");
    EXPECT_EQ(korvane::part_preset("Campfire").error(), "\"Campfire\": write CH=NAME, as 15=Vevedadezad");
    EXPECT_EQ(korvane::part_preset("0=x").error(), "\"0\" is not a channel from 1 to 16");
}

}  // namespace
