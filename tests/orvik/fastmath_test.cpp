#include "orvik/fastmath.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "korvane_base/splitmix.hpp"

namespace {

namespace fm = orvik::fastmath;

TEST(FastMath, LnStaysWithinItsBoundOverTheNormalRange) {
    korvane_base::SplitMix64 rng(3);
    double worst_mid = 0.0;
    double worst_far = 0.0;
    for (int i = 0; i < 200000; ++i) {
        // log-uniform over the whole normal range, plus a dense band around 1
        const double x = i % 2 == 0 ? std::exp2(rng.uniform() * 2044.0 - 1022.0) : 0.5 + rng.uniform();
        const double want = std::log(x);
        const double err = std::fabs(fm::ln(x) - want);
        double& worst = std::fabs(want) < 128.0 ? worst_mid : worst_far;
        worst = std::max(worst, err);
    }
    EXPECT_LT(worst_mid, 1e-13);
    // Towards the ends of the range the result itself is only good to its last bits
    // (one unit in the last place of 709 is 1.1e-13): a few units at most.
    EXPECT_LT(worst_far, 4e-13);
}

TEST(FastMath, ExpStaysWithinItsBound) {
    korvane_base::SplitMix64 rng(5);
    double worst = 0.0;
    for (int i = 0; i < 200000; ++i) {
        const double x = i % 2 == 0 ? rng.uniform() * 1417.0 - 708.0 : rng.uniform() * 20.0 - 10.0;
        const double want = std::exp(x);
        worst = std::max(worst, std::fabs(fm::exp(x) - want) / want);
    }
    EXPECT_LT(worst, 3e-14);
}

TEST(FastMath, SpecialValues) {
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_LT(std::fabs(fm::ln(1.0)), 1e-16);
    EXPECT_EQ(fm::ln(0.0), -inf);
    EXPECT_EQ(fm::ln(inf), inf);
    EXPECT_TRUE(std::isnan(fm::ln(-1.0)));
    EXPECT_TRUE(std::isnan(fm::ln(std::nan(""))));
    EXPECT_EQ(fm::exp(709.5), inf);
    EXPECT_EQ(fm::exp(-708.5), 0.0);
    EXPECT_EQ(fm::exp(-inf), 0.0);
    EXPECT_TRUE(std::isnan(fm::exp(std::nan(""))));
    // Subnormal arguments and results near the bottom of the range.
    for (double x : {5e-324, 1e-310, 2.2e-308}) EXPECT_NEAR(fm::ln(x) / std::log(x), 1.0, 1e-15) << x;
    for (double x : {-707.9, -707.0, -705.3}) EXPECT_NEAR(fm::exp(x) / std::exp(x), 1.0, 3e-14) << x;
}

TEST(FastMath, TablesHoldTheirStatedContents) {
    const auto& t = fm::tables().v;
    EXPECT_DOUBLE_EQ(t[0], 1.0 / (1.0 + 0.5 / 128));
    EXPECT_DOUBLE_EQ(t[128 + 127], std::log(1.0 + 127.5 / 128));
    EXPECT_EQ(t[256], 1.0);
    EXPECT_DOUBLE_EQ(t[256 + 32], std::sqrt(2.0));
    EXPECT_EQ(t[320], 4.3590106350854807e-10);
}

}  // namespace
