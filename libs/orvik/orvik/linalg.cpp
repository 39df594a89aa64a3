/*
 * Dense matrix helpers and an in-place linear solver, both built on the same partial pivoting. For
 * each column, inverse and solve_pivoting ask pivot_row for the largest entry on or below the
 * diagonal, give up if it is under kSingular, swap it into place and eliminate. The inverse clears
 * the column above and below the pivot, while the solver clears only below and finishes by back
 * substitution. Mismatched shapes end the program, whereas a singular matrix is reported to the
 * caller.
 */
#include "orvik/linalg.hpp"

#include <cmath>
#include <utility>

#include "korvane_base/fatal.hpp"

namespace orvik::linalg {
namespace {

// Row with the largest |a(r, col)| among rows from..n-1; a later row replaces the candidate only
// when strictly larger, so the first of equal magnitudes wins. NaN never compares larger, so a
// NaN pivot is kept as found and spreads into the result rather than counting as singular.
std::size_t pivot_row(const double* a, std::size_t stride, std::size_t col, std::size_t from,
                      std::size_t n, double& best) {
    std::size_t row = from;
    best = std::fabs(a[from * stride + col]);
    for (std::size_t r = from + 1; r < n; ++r) {
        const double v = std::fabs(a[r * stride + col]);
        if (v > best) {
            best = v;
            row = r;
        }
    }
    return row;
}

void swap_rows(double* a, std::size_t stride, std::size_t r1, std::size_t r2) {
    for (std::size_t j = 0; j < stride; ++j) std::swap(a[r1 * stride + j], a[r2 * stride + j]);
}

}  // namespace

Mat Mat::zeros(std::size_t rows, std::size_t cols) {
    return Mat{std::vector<double>(rows * cols, 0.0), rows, cols};
}

Mat Mat::eye(std::size_t n) {
    Mat m = zeros(n, n);
    for (std::size_t i = 0; i < n; ++i) m(i, i) = 1.0;
    return m;
}

Mat Mat::transpose(const Mat& m) {
    Mat t = zeros(m.cols, m.rows);
    for (std::size_t i = 0; i < m.rows; ++i)
        for (std::size_t j = 0; j < m.cols; ++j) t(j, i) = m(i, j);
    return t;
}

Mat Mat::mul(const Mat& a, const Mat& b) {
    if (a.cols != b.rows) korvane_base::fatal("orvik: matrix product of mismatched sizes");
    Mat r = zeros(a.rows, b.cols);
    // Row i of the result builds up as a sum of rows of b, each weighted by a(i, j), so the inner
    // loop walks both rows contiguously.
    for (std::size_t i = 0; i < a.rows; ++i) {
        double* out = r.data.data() + i * r.cols;
        for (std::size_t j = 0; j < a.cols; ++j) {
            const double s = a(i, j);
            // An exact zero skips the row, so a structural zero never meets an inf or NaN of b.
            if (s == 0.0) continue;
            const double* row = b.data.data() + j * b.cols;
            for (std::size_t k = 0; k < b.cols; ++k) out[k] += s * row[k];
        }
    }
    return r;
}

std::optional<Mat> Mat::inverse(const Mat& m) {
    if (m.rows != m.cols) korvane_base::fatal("orvik: inverse of a non-square matrix");
    const std::size_t n = m.rows;
    // Every row operation on a is repeated on x, which starts as the identity; once a has been
    // reduced to the identity, x holds the inverse.
    Mat a = m;
    Mat x = eye(n);
    for (std::size_t j = 0; j < n; ++j) {
        double best = 0.0;
        const std::size_t p = pivot_row(a.data.data(), n, j, j, n, best);
        if (best < kSingular) return std::nullopt;
        if (p != j) {
            swap_rows(a.data.data(), n, p, j);
            swap_rows(x.data.data(), n, p, j);
        }
        const double inv = 1.0 / a(j, j);
        for (std::size_t k = 0; k < n; ++k) {
            a(j, k) *= inv;
            x(j, k) *= inv;
        }
        for (std::size_t l = 0; l < n; ++l) {
            if (l == j) continue;
            // Copied first, because the loop below overwrites a(l, j) when k reaches j and the
            // later columns still need the factor.
            const double f = a(l, j);
            if (f == 0.0) continue;
            for (std::size_t k = 0; k < n; ++k) {
                a(l, k) -= f * a(j, k);
                x(l, k) -= f * x(j, k);
            }
        }
    }
    return x;
}

bool solve_pivoting(std::span<double> as, std::span<double> bs, std::size_t n) {
    // Dividing instead of forming n * n keeps a huge n from overflowing the test: for n = 3, 8
    // entries give 8 / 3 = 2 and stop, 9 give 3 and pass. With n = 0 the divisor becomes 1, both
    // tests pass and the solve returns true.
    if (as.size() / (n == 0 ? 1 : n) < n || bs.size() < n)
        korvane_base::fatal("orvik: solve_pivoting given sequences shorter than the system");
    double* a = as.data();
    double* b = bs.data();
    for (std::size_t i = 0; i < n; ++i) {
        double best = 0.0;
        const std::size_t p = pivot_row(a, n, i, i, n, best);
        if (best < kSingular) return false;
        if (p != i) {
            swap_rows(a, n, p, i);
            std::swap(b[p], b[i]);
        }
        const double inv = 1.0 / a[i * n + i];
        for (std::size_t k = i + 1; k < n; ++k) {
            const double f = a[k * n + i] * inv;
            if (f == 0.0) continue;
            // Starts right of the pivot column, so the eliminated entries keep stale values
            // instead of zeros; neither the later steps nor the back substitution read them.
            for (std::size_t j = i + 1; j < n; ++j) a[k * n + j] -= f * a[i * n + j];
            b[k] -= f * b[i];
        }
    }
    // Back substitution from the last row up; the test comes before the decrement, so the unsigned
    // i ends after row 0. For rows {2, 1} and {4, 4} with b = {4, 12}, the swap and elimination
    // leave {4, 4 | 12} and -1 | -2, giving b[1] = 2, then b[0] = (12 - 8) / 4 = 1.
    for (std::size_t i = n; i-- > 0;) {
        double s = b[i];
        for (std::size_t j = i + 1; j < n; ++j) s -= a[i * n + j] * b[j];
        b[i] = s / a[i * n + i];
    }
    return true;
}

}  // namespace orvik::linalg
