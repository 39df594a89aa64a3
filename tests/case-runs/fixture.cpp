// Planted cases for the case-runs check (check.cmake): one of each outcome a run must report.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(Planted, Passes) { EXPECT_EQ(2 + 2, 4); }

TEST(Planted, Fails) { EXPECT_EQ(2 + 2, 5) << "the planted failure"; }

TEST(Planted, Skips) { GTEST_SKIP() << "the planted skip"; }

// With KORVANE_PLANTED_STOP set, the process ends here as if all were well: a run must not take
// that for its cases' end.
TEST(Planted, StopsTheProcessWhenAsked) {
    if (std::getenv("KORVANE_PLANTED_STOP") != nullptr) std::_Exit(0);
}

class PlantedParam : public testing::TestWithParam<int> {};
TEST_P(PlantedParam, Even) { EXPECT_EQ(GetParam() % 2, 0); }
INSTANTIATE_TEST_SUITE_P(Numbers, PlantedParam, testing::Values(2, 3));
