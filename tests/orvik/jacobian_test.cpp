#include "orvik/circuit/jacobian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korvane_base/simd.hpp"
#include "korvane_base/splitmix.hpp"
#include "orvik/linalg.hpp"
#include "support/alloc_counter.hpp"

namespace {

using orvik::circuit::Block;
using orvik::circuit::Dev;
using orvik::circuit::DevAt;
namespace tube = orvik::tube;

// A block with only what the Jacobian solve reads: n ports tiled by devices, K and D.
Block bare_block(std::size_t n) {
    Block b;
    b.n = n;
    b.kmat.assign(n * n, 0.0);
    b.dev_jac.assign(3 * n, 0.0);
    b.rhs.assign(n, 0.0);
    b.jac.assign(n * n, 0.0);
    b.lu.assign(n * n, 0.0);
    b.piv.resize(n);
    for (std::size_t q = 0; q < n; ++q) b.piv[q] = static_cast<unsigned>(q);
    return b;
}

// Pentodes, triodes and rectifiers in turn, rectifiers filling what is left.
void tile_devices(Block& b) {
    std::size_t q = 0;
    for (std::size_t i = 0; q < b.n; ++i) {
        const std::size_t left = b.n - q;
        if (i % 3 == 0 && left >= 3) {
            b.devs.push_back({Dev{tube::Pentode{}}, q});
            q += 3;
        } else if (i % 3 == 1 && left >= 2) {
            b.devs.push_back({Dev{tube::Triode{}}, q});
            q += 2;
        } else {
            b.devs.push_back({Dev{tube::Rectifier{}}, q});
            q += 1;
        }
    }
}

// One rectifier per port with dI/dV = 1, so J = K - I: a Jacobian given directly.
Block block_with_jacobian(const std::vector<std::vector<double>>& j) {
    const std::size_t n = j.size();
    Block b = bare_block(n);
    for (std::size_t q = 0; q < n; ++q) {
        b.devs.push_back({Dev{tube::Rectifier{}}, q});
        b.dev_jac[3 * q] = 1.0;
        for (std::size_t c = 0; c < n; ++c) b.kmat[q * n + c] = j[q][c] + (q == c ? 1.0 : 0.0);
    }
    return b;
}

// J = K·D - I with D block-diagonal from the device rows, formed independently of the solver.
orvik::linalg::Mat reference_jacobian(const Block& b) {
    const std::size_t n = b.n;
    orvik::linalg::Mat d = orvik::linalg::Mat::zeros(n, n);
    for (const DevAt& dev : b.devs) {
        const std::size_t m = orvik::circuit::port_count(dev.dev);
        for (std::size_t k = 0; k < m; ++k)
            for (std::size_t c = 0; c < m; ++c) d(dev.first + k, dev.first + c) = b.dev_jac[3 * (dev.first + k) + c];
    }
    orvik::linalg::Mat k = orvik::linalg::Mat::zeros(n, n);
    k.data = b.kmat;
    orvik::linalg::Mat j = orvik::linalg::Mat::mul(k, d);
    for (std::size_t i = 0; i < n; ++i) j(i, i) -= 1.0;
    return j;
}

TEST(JacobianSolve, AgreesWithPivotingSolveForEverySize) {
    korvane_base::SplitMix64 rng(42);
    for (std::size_t n = 1; n <= 20; ++n) {
        for (int trial = 0; trial < 5; ++trial) {
            Block b = bare_block(n);
            tile_devices(b);
            for (double& x : b.kmat) x = 4.0 * rng.uniform() - 2.0;
            for (const DevAt& dev : b.devs) {
                const std::size_t m = orvik::circuit::port_count(dev.dev);
                for (std::size_t k = 0; k < m; ++k)
                    for (std::size_t c = 0; c < m; ++c) b.dev_jac[3 * (dev.first + k) + c] = 2.0 * rng.uniform() - 1.0;
            }
            for (double& x : b.rhs) x = 2.0 * rng.uniform() - 1.0;
            const std::vector<double> rhs0 = b.rhs;

            orvik::linalg::Mat j = reference_jacobian(b);
            std::vector<double> expect = rhs0;
            ASSERT_TRUE(orvik::linalg::solve_pivoting(j.data, expect, n));
            double scale = 1.0;
            for (double x : expect) scale = std::max(scale, std::fabs(x));

            ASSERT_TRUE(b.jacobian_solve()) << "n " << n;
            for (std::size_t q = 0; q < n; ++q) EXPECT_NEAR(b.rhs[q], expect[q], 1e-9 * scale) << "n " << n;

            if (n <= orvik::circuit::kept_factor_limit) {
                std::array<double, 12> again{};
                orvik::circuit::lu_apply_dyn(n, b.lu, b.piv, rhs0, again);
                for (std::size_t q = 0; q < n; ++q) EXPECT_NEAR(again[q], b.rhs[q], 1e-12 * scale) << "n " << n;
            } else {
                for (double x : b.lu) EXPECT_EQ(x, 0.0) << "factors kept at n " << n;
            }
        }
    }
}

TEST(JacobianSolve, OnePort) {
    Block singular = block_with_jacobian({{0.0}});
    singular.rhs = {3.0};
    singular.lu = {7.0};
    singular.piv = {0};
    EXPECT_FALSE(singular.jacobian_solve());
    EXPECT_EQ(singular.rhs[0], 3.0);
    EXPECT_EQ(singular.lu[0], 7.0);

    Block b = block_with_jacobian({{-2.0}});
    b.rhs = {1.0};
    ASSERT_TRUE(b.jacobian_solve());
    EXPECT_EQ(b.rhs[0], -0.5);
    EXPECT_EQ(b.lu[0], -0.5);
    EXPECT_EQ(b.piv[0], 0u);
}

TEST(JacobianSolve, SingularTwoPortWritesNothing) {
    Block b = block_with_jacobian({{1.0, 2.0}, {2.0, 4.0}});
    b.rhs = {1.0, 1.0};
    b.lu = {9.0, 9.0, 9.0, 9.0};
    b.piv = {1, 0};
    EXPECT_FALSE(b.jacobian_solve());
    EXPECT_EQ(b.rhs, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(b.lu, (std::vector<double>{9.0, 9.0, 9.0, 9.0}));
    EXPECT_EQ(b.piv, (std::vector<unsigned>{1, 0}));
}

TEST(JacobianSolve, SmallPivotExchangesRows) {
    Block b = block_with_jacobian({{0.005, 0.0, 0.0}, {1.0, 1.0, 0.0}, {0.0, 0.0, 1.0}});
    b.rhs = {1.0, 2.0, 3.0};
    const std::vector<double> rhs0 = b.rhs;
    ASSERT_TRUE(b.jacobian_solve());
    EXPECT_EQ(b.piv, (std::vector<unsigned>{1, 0, 2}));
    EXPECT_NEAR(1.0 / b.lu[4], -0.005, 1e-15);
    std::array<double, 12> again{};
    orvik::circuit::lu_apply_dyn(3, b.lu, b.piv, rhs0, again);
    for (std::size_t q = 0; q < 3; ++q) EXPECT_EQ(again[q], b.rhs[q]);
}

TEST(JacobianSolve, PivotRatioBoundaries) {
    struct Case {
        std::size_t n;
        double pivot;  // J[0][0], with 1 or 50 below it and the identity elsewhere
        double below;
        bool exchanged;
    };
    const Case cases[] = {
        {3, 0.5, 50.0, false},   // exactly 0.01 times the entry below: accepted
        {3, 0.49, 50.0, true},
        {12, 0.005, 1.0, true},  // below the 0.01 bound at twelve ports
        {12, 0.02, 1.0, false},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<double>> j(c.n, std::vector<double>(c.n, 0.0));
        for (std::size_t q = 0; q < c.n; ++q) j[q][q] = 1.0;
        j[0][0] = c.pivot;
        j[1][0] = c.below;
        Block b = block_with_jacobian(j);
        b.rhs.assign(c.n, 1.0);
        ASSERT_TRUE(b.jacobian_solve());
        EXPECT_EQ(b.piv[0] != 0u, c.exchanged) << c.n << " " << c.pivot;
    }
}

TEST(JacobianSolve, ThirteenPortsRestartWithGeneralSolver) {
    struct Case {
        double pivot;
        bool restarts;  // rejected by the 0.001 bound (or as zero) and solved by the pivoting solver
    };
    for (const Case c : {Case{0.0, true}, Case{0.0005, true}, Case{0.005, false}}) {
        std::vector<std::vector<double>> j(13, std::vector<double>(13, 0.0));
        for (std::size_t q = 0; q < 13; ++q) j[q][q] = 1.0 + 0.1 * static_cast<double>(q);
        j[0][0] = c.pivot;
        j[1][0] = 1.0;
        j[0][1] = 1.0;
        j[0][5] = 0.3;
        j[1][5] = 0.7;
        Block b = block_with_jacobian(j);
        for (std::size_t q = 0; q < 13; ++q) b.rhs[q] = static_cast<double>(q) / 3.0 - 4.1;
        std::vector<double> expect = b.rhs;
        orvik::linalg::Mat ref = reference_jacobian(b);
        ASSERT_TRUE(orvik::linalg::solve_pivoting(ref.data, expect, 13));
        ASSERT_TRUE(b.jacobian_solve());
        // Without the exchange the rounding differs in the last bits.
        EXPECT_EQ(b.rhs == expect, c.restarts) << "pivot " << c.pivot;
        for (std::size_t q = 0; q < 13; ++q) EXPECT_NEAR(b.rhs[q], expect[q], 1e-9) << "pivot " << c.pivot;
        for (double x : b.lu) EXPECT_EQ(x, 0.0);
    }
}

// K by columns as the compiler keeps it, each column padded with zeros to a multiple of four.
void keep_columns(Block& b) {
    const std::size_t stride = orvik::circuit::round4(b.n);
    b.kmat_cols.assign(stride * b.n, 0.0);
    for (std::size_t r = 0; r < b.n; ++r)
        for (std::size_t c = 0; c < b.n; ++c) b.kmat_cols[c * stride + r] = b.kmat[r * b.n + c];
}

// A compiled block solves by columns, four rows to a vector; a block with K alone solves row by
// row. Both, on either kernel, must give the same step and factors to the last bit, including
// when a pivot is refused part-way (a small diagonal entry in a middle column) and the pivoting
// solve takes over.
TEST(JacobianSolve, ByColumnsGivesTheRowByRowBits) {
    korvane_base::SplitMix64 rng(7);
    for (std::size_t n = 3; n <= 12; ++n) {
        for (int trial = 0; trial < 6; ++trial) {
            Block rows = bare_block(n);
            if (trial < 5) {
                tile_devices(rows);
                for (double& x : rows.kmat) x = 4.0 * rng.uniform() - 2.0;
                for (double& x : rows.dev_jac) x = 2.0 * rng.uniform() - 1.0;
            } else {
                // Column n / 2 keeps a tiny diagonal through the elimination while the rows below
                // hold entries near 1: that pivot is refused after the columns before it.
                const std::size_t m = n / 2;
                std::vector<std::vector<double>> j(n, std::vector<double>(n));
                for (std::size_t r = 0; r < n; ++r)
                    for (std::size_t c = 0; c < n; ++c) j[r][c] = r == c ? 3.0 : rng.uniform() - 0.5;
                for (std::size_t c = 0; c < m; ++c) j[m][c] = 0.0;
                for (std::size_t r = 0; r < m; ++r) j[r][m] = 0.0;
                j[m][m] = 1e-6;
                rows = block_with_jacobian(j);
            }
            for (double& x : rows.rhs) x = 2.0 * rng.uniform() - 1.0;
            for (bool portable : {false, true}) {
                Block cols = rows;
                keep_columns(cols);
                korvane_base::simd::force_portable(portable);
                Block plain = rows;
                const bool ok_rows = plain.jacobian_solve();
                const bool ok_cols = cols.jacobian_solve();
                korvane_base::simd::force_portable(false);
                ASSERT_EQ(ok_rows, ok_cols) << "n " << n;
                EXPECT_TRUE(plain.rhs == cols.rhs) << "n " << n << " trial " << trial;
                EXPECT_TRUE(plain.lu == cols.lu) << "n " << n << " trial " << trial;
                EXPECT_TRUE(plain.piv == cols.piv) << "n " << n << " trial " << trial;
                if (trial == 5) {
                    EXPECT_NE(cols.piv[n / 2], n / 2) << "n " << n << ": the small pivot was taken";
                }
            }
        }
    }
}

TEST(JacobianSolve, AllocatesNothing) {
    for (std::size_t n : {2u, 4u, 9u, 14u, 18u}) {
        Block b = bare_block(n);
        tile_devices(b);
        for (std::size_t q = 0; q < n; ++q) b.kmat[q * n + q] = 0.5;
        for (std::size_t q = 0; q < n; ++q) b.dev_jac[3 * q] = 1.0;
        b.rhs.assign(n, 1.0);
        korvane_test::CountAllocations count;
        ASSERT_TRUE(b.jacobian_solve());
        if (n <= 12) {
            std::array<double, 12> out{};
            orvik::circuit::lu_apply_dyn(n, b.lu, b.piv, b.rhs, out);
        }
        EXPECT_EQ(count.tally(), korvane_test::Tally{}) << "n " << n;
    }
}

TEST(JacobianSolveDeathTest, ApplyingFactorsOfThirteenPortsStops) {
    std::vector<double> lu(169, 0.0), b(13, 0.0);
    std::vector<unsigned> piv(13, 0);
    std::array<double, 12> out{};
    EXPECT_DEATH(orvik::circuit::lu_apply_dyn(13, lu, piv, b, out), "1 to 12");
}

}  // namespace
