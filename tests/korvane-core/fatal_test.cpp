#include <gtest/gtest.h>

#include "korvane_core/fatal.hpp"

TEST(FatalDeathTest, StopsWithTheText) {
    EXPECT_DEATH(korvane_core::fatal("a broken invariant"), "a broken invariant");
}
