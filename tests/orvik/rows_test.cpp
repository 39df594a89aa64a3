#include "orvik/circuit/rows.hpp"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_base/simd.hpp"
#include "korvane_base/splitmix.hpp"
#include "orvik/dot4.hpp"

namespace {

// Both paths give dot4 of every row to the last bit, for odd and even row counts, for rows of
// width 0, each width the circuits use and one they do not; values spread over many magnitudes
// and signs so that any change of summation order would show.
TEST(Dot4Rows, EveryPathGivesDot4OfEachRowExactly) {
    korvane_base::SplitMix64 rng(11);
    auto value = [&] { return (rng.uniform() - 0.5) * std::pow(10.0, 12.0 * rng.uniform() - 6.0); };
    for (bool portable : {true, false}) {
        korvane_base::simd::force_portable(portable);
        for (std::size_t rows : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u}) {
            for (std::size_t width : {0u, 4u, 8u, 12u, 16u, 20u, 24u, 32u, 36u}) {
                std::vector<double> mat(rows * width), z(width), out(rows, -1.0);
                for (double& m : mat) m = value();
                for (double& x : z) x = value();
                orvik::circuit::dot4_rows(mat.data(), rows, width, z.data(), out.data());
                for (std::size_t r = 0; r < rows; ++r)
                    EXPECT_EQ(out[r], orvik::dot4(mat.data() + r * width, z.data(), width))
                        << (portable ? "portable " : "fastest ") << rows << " rows of " << width;
            }
        }
    }
    korvane_base::simd::force_portable(false);
}

// K by columns times the port currents: each row's sum runs from its first product in increasing
// column order, as a row-by-row loop forms it, for row counts that do and do not fill a register.
TEST(ColumnSums, EveryPathGivesTheRowByRowSumExactly) {
    korvane_base::SplitMix64 rng(5);
    auto value = [&] { return (rng.uniform() - 0.5) * std::pow(10.0, 12.0 * rng.uniform() - 6.0); };
    for (bool portable : {true, false}) {
        korvane_base::simd::force_portable(portable);
        for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 10u}) {
            const std::size_t stride = (n + 3) / 4 * 4;
            std::vector<double> k(n * n), cols(stride * n, 0.0), x(n), out(n, -1.0);
            for (double& e : k) e = value();
            for (double& e : x) e = value();
            for (std::size_t r = 0; r < n; ++r)
                for (std::size_t c = 0; c < n; ++c) cols[c * stride + r] = k[r * n + c];
            orvik::circuit::column_sums(cols.data(), stride, n, n, x.data(), out.data());
            for (std::size_t r = 0; r < n; ++r) {
                double s = k[r * n] * x[0];
                for (std::size_t c = 1; c < n; ++c) s += k[r * n + c] * x[c];
                EXPECT_EQ(out[r], s) << (portable ? "portable " : "fastest ") << n << " ports, row " << r;
            }
        }
    }
    korvane_base::simd::force_portable(false);
}

}  // namespace
