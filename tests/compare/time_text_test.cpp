/*
 * Checks that time_text rounds to tenths before it splits off the minutes, so 59.94 stays 0:59.9
 * and 59.97 becomes 1:00.0, and that minutes run past 59 instead of turning into hours.
 */
#include <gtest/gtest.h>

#include "korvane/compare/time_text.hpp"

namespace {

TEST(CompareTimeText, MinutesAndPaddedTenths) {
    struct Case {
        double seconds;
        const char* text;
    };
    for (const Case c : {Case{0.0, "0:00.0"}, Case{7.5, "0:07.5"}, Case{64.2, "1:04.2"}, Case{59.94, "0:59.9"},
                         // Rounding up to 60.0 carries into the minutes.
                         Case{59.97, "1:00.0"}, Case{119.96, "2:00.0"}, Case{3600.0, "60:00.0"},
                         Case{95997.0 / 48000.0, "0:02.0"}}) {
        EXPECT_EQ(korvane::compare::time_text(c.seconds), c.text) << c.seconds;
    }
}

}  // namespace
