/*
 * Checks that a fatal stop ends the process, text on stderr.
 */
#include <gtest/gtest.h>

#include "korvane_base/fatal.hpp"

TEST(FatalDeathTest, StopsWithTheText) {
    EXPECT_DEATH(korvane_base::fatal("a broken invariant"), "a broken invariant");
}
