/*
 * Checks the dense matrix operations and the pivoting solver on small systems worked by hand, then
 * on random ones. A Mat literal lists its entries row by row, followed by the row and column
 * counts. solve_pivoting works in place, leaving the solution in b and changing a, so a test that
 * needs the original system afterwards passes copies. The random cases check results against each
 * other: an inverse by multiplying it back, and the solver against the inverse.
 */
#include "orvik/linalg.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_base/splitmix.hpp"

namespace {

using orvik::linalg::Mat;
using orvik::linalg::solve_pivoting;

TEST(Mat, EmptyShapesAreValid) {
    EXPECT_EQ(Mat::eye(0), (Mat{{}, 0, 0}));
    const Mat t = Mat::transpose(Mat{{}, 0, 3});
    EXPECT_EQ(t.rows, 3u);
    EXPECT_EQ(t.cols, 0u);
    const auto inv = Mat::inverse(Mat{{}, 0, 0});
    ASSERT_TRUE(inv.has_value());
    EXPECT_EQ(inv->rows, 0u);
}

TEST(Mat, TransposeAndProduct) {
    const Mat a{{1, 2, 3, 4, 5, 6}, 2, 3};
    EXPECT_EQ(Mat::transpose(a), (Mat{{1, 4, 2, 5, 3, 6}, 3, 2}));
    // Each entry is the product of two rows of a: 1+4+9 = 14, 4+10+18 = 32 and 16+25+36 = 77.
    EXPECT_EQ(Mat::mul(a, Mat::transpose(a)), (Mat{{14, 32, 32, 77}, 2, 2}));
    EXPECT_EQ(Mat::mul(Mat::eye(2), a), a);
}

TEST(Mat, ProductSkipsExactZerosSoInfinityDoesNotMeetThem) {
    const double inf = std::numeric_limits<double>::infinity();
    // Zero times infinity is NaN and would spoil the sum; with that term skipped, 1 * 2 = 2
    // remains.
    EXPECT_EQ(Mat::mul(Mat{{0, 1}, 1, 2}, Mat{{inf, 2}, 2, 1}), (Mat{{2}, 1, 1}));
}

TEST(MatDeathTest, MismatchedShapesStop) {
    EXPECT_DEATH(Mat::mul(Mat::zeros(2, 3), Mat::zeros(2, 2)), "");
    EXPECT_DEATH(Mat::inverse(Mat::zeros(2, 3)), "");
    // Two unknowns need four matrix entries, and a has three.
    std::vector<double> a(3), b(2);
    EXPECT_DEATH(solve_pivoting(a, b, 2), "");
}

TEST(Mat, InverseCases) {
    // The zero in the top left corner cannot serve as a pivot, so this inverts only if rows are
    // exchanged.
    const Mat swap{{0, 1, 1, 0}, 2, 2};
    EXPECT_EQ(Mat::inverse(swap), swap);
    EXPECT_FALSE(Mat::inverse(Mat{{1, 2, 2, 4}, 2, 2}).has_value());
    // The singular test has a threshold and is not a comparison with zero: a pivot of 1e-301 is
    // refused, one of 1e-299 is still inverted.
    EXPECT_FALSE(Mat::inverse(Mat{{1e-301}, 1, 1}).has_value());
    const auto tiny = Mat::inverse(Mat{{1e-299}, 1, 1});
    ASSERT_TRUE(tiny.has_value());
    EXPECT_DOUBLE_EQ((*tiny)(0, 0), 1e299);
}

TEST(Mat, NanPivotIsNotSingularAndSpreads) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto inv = Mat::inverse(Mat{{nan}, 1, 1});
    // Success therefore does not promise finite numbers; a caller that can meet NaN has to look at
    // the result itself.
    ASSERT_TRUE(inv.has_value());
    EXPECT_TRUE(std::isnan((*inv)(0, 0)));
    std::vector<double> a{nan, 1, 1, 1};
    std::vector<double> b{1, 1};
    ASSERT_TRUE(solve_pivoting(a, b, 2));
    EXPECT_TRUE(std::isnan(b[0]) || std::isnan(b[1]));
}

TEST(Mat, InverseOfRandomMatricesIsTheInverse) {
    korvane_base::SplitMix64 rng(7);
    for (std::size_t n = 1; n <= 12; ++n) {
        Mat m = Mat::zeros(n, n);
        for (auto& v : m.data) v = rng.uniform() * 2.0 - 1.0;
        // Raising the diagonal keeps the random matrices away from near-singular ones, for which
        // the 1e-12 tolerance below could be too tight.
        for (std::size_t i = 0; i < n; ++i) m(i, i) += 2.0;
        const auto inv = Mat::inverse(m);
        ASSERT_TRUE(inv.has_value());
        const Mat id = Mat::mul(m, *inv);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) EXPECT_NEAR(id(i, j), i == j ? 1.0 : 0.0, 1e-12) << n;
    }
}

TEST(SolvePivoting, PivotsOnTheLargerRow) {
    // The equations are 2y = 2 and x + y = 3; the first has no x, so the rows must be exchanged
    // before x can be eliminated.
    std::vector<double> a{0, 2, 1, 1};
    std::vector<double> b{2, 3};
    ASSERT_TRUE(solve_pivoting(a, b, 2));
    EXPECT_DOUBLE_EQ(b[0], 2.0);
    EXPECT_DOUBLE_EQ(b[1], 1.0);
}

TEST(SolvePivoting, EqualRowsAreSingular) {
    // Subtracting the first row from the second leaves 2 - 2 = 0 as the last pivot.
    std::vector<double> a{1, 2, 1, 2};
    std::vector<double> b{1, 1};
    EXPECT_FALSE(solve_pivoting(a, b, 2));
}

TEST(SolvePivoting, TiesKeepTheFirstRow) {
    // |a(0,0)| = |a(1,0)|: no swap, so row 0 keeps its entries.
    std::vector<double> a{1, 2, -1, 3};
    std::vector<double> b{3, 2};
    ASSERT_TRUE(solve_pivoting(a, b, 2));
    // Elimination leaves the pivot row as it was, so a swap would show here as -1 and 3.
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(a[1], 2.0);
    EXPECT_DOUBLE_EQ(b[0], 1.0);
    EXPECT_DOUBLE_EQ(b[1], 1.0);
}

TEST(SolvePivoting, AgreesWithTheInverseOnRandomSystems) {
    korvane_base::SplitMix64 rng(11);
    for (std::size_t n = 1; n <= 20; ++n) {
        Mat m = Mat::zeros(n, n);
        for (auto& v : m.data) v = rng.uniform() * 2.0 - 1.0;
        std::vector<double> rhs(n);
        for (auto& v : rhs) v = rng.uniform();
        std::vector<double> a = m.data;
        std::vector<double> b = rhs;
        ASSERT_TRUE(solve_pivoting(a, b, n));
        const Mat x = Mat::mul(*Mat::inverse(m), Mat{rhs, n, 1});
        // These matrices have no raised diagonal and may be poorly conditioned, hence a looser
        // bound that grows with the size of the solution.
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(b[i], x(i, 0), 1e-8 * (1.0 + std::fabs(x(i, 0)))) << n;
    }
}

}  // namespace
