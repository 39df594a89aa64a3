#include "orvik/circuit/jacobian.hpp"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "korvane_base/fatal.hpp"
#include "korvane_base/simd.hpp"
#include "orvik/lanes.hpp"
#include "orvik/linalg.hpp"

namespace orvik::circuit {
namespace {

constexpr double tiny_pivot = 1e-300;
// Without row exchanges a pivot must not be much smaller than what lies below it; the
// unexchanged path is faster, the bound keeps it accurate. Larger systems get a looser bound
// because their pivoting fallback is the far slower general solver.
constexpr double plain_pivot_ratio = 0.01;
constexpr double plain_pivot_ratio_large = 0.001;
constexpr std::size_t restart_limit = 16;

// A size or pivot index past the arrays it indexes: a programming error, named by its place.
[[noreturn]] void out_of_range(const char* where) {
    korvane_base::fatal(fmt::format("index out of range in {}", where));
}

// Writes the device columns of row r of J from row r of K: J[r][f+c] = Σ_k K[r][f+k]·dj[3(f+k)+c].
inline void assemble_row(const double* krow, const double* dj, std::span<const DevAt> devs, double* jrow,
                         std::size_t n) {
    for (const DevAt& d : devs) {
        const std::size_t f = d.first;
        const std::size_t m = port_count(d.dev);
        if (f + m > n) out_of_range("the device columns of the Jacobian");
        for (std::size_t c = 0; c < m; ++c) {
            double s = krow[f] * dj[3 * f + c];
            for (std::size_t k = 1; k < m; ++k) s += krow[f + k] * dj[3 * (f + k) + c];
            jrow[f + c] = s;
        }
    }
}

// The columns of one device of M ports, f to f + M - 1, in every row: each entry is the same sum
// as assemble_row forms.
template <std::size_t N, std::size_t M>
void assemble_device(const double* kmat, const double* dcol, std::size_t f, double* jac) {
    for (std::size_t r = 0; r < N; ++r) {
        const double* krow = kmat + r * N + f;
        double* jrow = jac + r * N + f;
        for (std::size_t c = 0; c < M; ++c) {
            double s = krow[0] * dcol[c];
            for (std::size_t k = 1; k < M; ++k) s += krow[k] * dcol[3 * k + c];
            jrow[c] = s;
        }
    }
}

// Device by device, so that each device's kind is looked at once rather than once per row. The
// devices' columns tile the matrix.
template <std::size_t N>
void assemble(const double* kmat, const double* dj, std::span<const DevAt> devs, double* jac) {
    for (std::size_t i = 0; i < N * N; ++i) jac[i] = 0.0;
    for (const DevAt& d : devs) {
        const std::size_t f = d.first;
        const std::size_t m = port_count(d.dev);
        if (f + m > N) out_of_range("the device columns of the Jacobian");
        const double* dcol = dj + 3 * f;
        if (m == 1) {
            assemble_device<N, 1>(kmat, dcol, f, jac);
        } else if (m == 2) {
            if constexpr (N >= 2) assemble_device<N, 2>(kmat, dcol, f, jac);
        } else {
            if constexpr (N >= 3) assemble_device<N, 3>(kmat, dcol, f, jac);
        }
    }
    for (std::size_t r = 0; r < N; ++r) jac[r * N + r] += -1.0;
}

template <std::size_t N>
void check_sizes(std::span<const double> rhs, std::span<const double> lu, std::span<const unsigned> piv) {
    if (rhs.size() < N || lu.size() < N * N || piv.size() < N) out_of_range("the fixed-size factor arrays");
}

// Forward sweep through the permutation and the unit lower factor, then the backward sweep
// multiplying by the stored reciprocal pivots. Each entry takes its terms in the order the
// factors define (increasing j forward, decreasing j backward), but the sweeps run by columns:
// once an unknown is known it is taken out of every remaining row at once, so the rows do not
// wait on one another and the result is the same to the last bit.
template <std::size_t N>
void lu_apply(const double* lu, const unsigned* piv, const double* b, std::size_t b_size, double* out) {
    std::array<double, N> y;
    for (std::size_t i = 0; i < N; ++i) {
        if (piv[i] >= b_size) out_of_range("a kept pivot");
        y[i] = b[piv[i]];
    }
    // Unrolled whole, the unknowns stay in registers.
#pragma GCC unroll 12
    for (std::size_t j = 0; j + 1 < N; ++j)
#pragma GCC unroll 12
        for (std::size_t i = j + 1; i < N; ++i) y[i] -= lu[i * N + j] * y[j];
#pragma GCC unroll 12
    for (std::size_t back = 0; back < N; ++back) {
        const std::size_t j = N - 1 - back;
        const double x = y[j] * lu[j * N + j];
        out[j] = x;
#pragma GCC unroll 12
        for (std::size_t i = 0; i < j; ++i) y[i] -= lu[i * N + j] * x;
    }
}

bool solve_one(const double* jac, std::span<double> rhs, std::span<double> lu, std::span<unsigned> piv) {
    const double j = jac[0];
    if (std::isnan(j) || std::fabs(j) < tiny_pivot) {
        std::array<double, 1> scratch{j};
        return jac_solve_pivoting<1>(scratch, rhs, lu, piv);
    }
    const double inv = 1.0 / j;
    lu[0] = inv;
    piv[0] = 0;
    rhs[0] = rhs[0] * inv;
    return true;
}

bool solve_two(const double* jac, std::span<double> rhs, std::span<double> lu, std::span<unsigned> piv) {
    const double a = jac[0], b = jac[1], c = jac[2], d = jac[3];
    const double r0 = rhs[0], r1 = rhs[1];
    const bool a_ok = std::fabs(a) >= tiny_pivot && std::fabs(a) >= plain_pivot_ratio * std::fabs(c);
    if (a_ok) {
        const double det = a * d - c * b;
        if (std::fabs(det) >= tiny_pivot) {
            const double inv_det = 1.0 / det;
            const double inv_a = 1.0 / a;
            rhs[0] = (d * r0 - b * r1) * inv_det;
            rhs[1] = (a * r1 - c * r0) * inv_det;
            lu[0] = inv_a;
            lu[1] = b;
            lu[2] = c * inv_a;
            lu[3] = a * inv_det;
            piv[0] = 0;
            piv[1] = 1;
            return true;
        }
        const double inv_a = 1.0 / a;
        const double l = c * inv_a;
        const double u = d - l * b;
        if (!std::isnan(u) && std::fabs(u) >= tiny_pivot) {
            const double inv_u = 1.0 / u;
            const double x1 = (r1 - l * r0) * inv_u;
            const double x0 = (r0 - b * x1) * inv_a;
            rhs[0] = x0;
            rhs[1] = x1;
            lu[0] = inv_a;
            lu[1] = b;
            lu[2] = l;
            lu[3] = inv_u;
            piv[0] = 0;
            piv[1] = 1;
            return true;
        }
    }
    std::array<double, 4> scratch{a, b, c, d};
    return jac_solve_pivoting<2>(scratch, rhs, lu, piv);
}

// Elimination without row exchanges; a rejected pivot restarts with partial pivoting on the
// untouched Jacobian.
// Eliminates the assembled Jacobian a in place. A rejected pivot is rare, so rather than keep a
// copy of every Jacobian for it, the untouched one is assembled again for the pivoting solve.
template <std::size_t N, class Assemble>
bool solve_plain(std::array<double, N * N>& a, const Assemble& assemble_again, std::span<double> rhs,
                 std::span<double> lu, std::span<unsigned> piv) {
    std::array<double, N> inv;
    // Unrolled whole: the sizes are fixed, and the loop bookkeeping would cost more than the
    // arithmetic at these sizes.
#pragma GCC unroll 12
    for (std::size_t k = 0; k < N; ++k) {
        const double pivot = a[k * N + k];
        double colmax = 0.0;
#pragma GCC unroll 12
        for (std::size_t i = k + 1; i < N; ++i) {
            const double m = std::fabs(a[i * N + k]);
            if (m > colmax) colmax = m;
        }
        const double mag = std::fabs(pivot);
        if (std::isnan(pivot) || mag < tiny_pivot || mag < plain_pivot_ratio * colmax) {
            assemble_again(a.data());
            return jac_solve_pivoting<N>(a, rhs, lu, piv);
        }
        inv[k] = 1.0 / pivot;
#pragma GCC unroll 12
        for (std::size_t i = k + 1; i < N; ++i) {
            const double l = a[i * N + k] * inv[k];
            a[i * N + k] = l;
#pragma GCC unroll 12
            for (std::size_t j = k + 1; j < N; ++j) a[i * N + j] -= l * a[k * N + j];
        }
    }
    for (std::size_t i = 0; i < N * N; ++i) lu[i] = a[i];
    for (std::size_t k = 0; k < N; ++k) {
        lu[k * N + k] = inv[k];
        piv[k] = static_cast<unsigned>(k);
    }
    std::array<double, N> x;
    lu_apply<N>(lu.data(), piv.data(), rhs.data(), rhs.size(), x.data());
    for (std::size_t i = 0; i < N; ++i) rhs[i] = x[i];
    return true;
}

template <std::size_t N>
void apply_fixed(std::span<const double> lu, std::span<const unsigned> piv, std::span<const double> b,
                 std::span<double, kept_factor_limit> out) {
    if (lu.size() < N * N || piv.size() < N) out_of_range("the kept factors");
    lu_apply<N>(lu.data(), piv.data(), b.data(), b.size(), out.data());
}

// 13 to 16 ports: elimination in the block's own scratch without exchanges, restarting with
// the general pivoting solver when a pivot is rejected. No factors are kept at this size.
bool solve_restartable(std::size_t n, std::span<double> jac, std::span<double> rhs) {
    std::array<double, restart_limit * restart_limit> saved_jac;
    std::array<double, restart_limit> saved_rhs;
    for (std::size_t i = 0; i < n * n; ++i) saved_jac[i] = jac[i];
    for (std::size_t i = 0; i < n; ++i) saved_rhs[i] = rhs[i];
    for (std::size_t k = 0; k < n; ++k) {
        const double pivot = jac[k * n + k];
        double colmax = std::isnan(pivot) ? 0.0 : std::fabs(pivot);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double m = std::fabs(jac[i * n + k]);
            if (m > colmax) colmax = m;
        }
        const double mag = std::fabs(pivot);
        if (mag < tiny_pivot || mag < plain_pivot_ratio_large * colmax) {
            for (std::size_t i = 0; i < n * n; ++i) jac[i] = saved_jac[i];
            for (std::size_t i = 0; i < n; ++i) rhs[i] = saved_rhs[i];
            return linalg::solve_pivoting(jac, rhs, n);
        }
        const double inv = 1.0 / pivot;
        for (std::size_t i = k + 1; i < n; ++i) {
            const double m = jac[i * n + k] * inv;
            if (m == 0.0) continue;
            for (std::size_t j = k + 1; j < n; ++j) jac[i * n + j] -= m * jac[k * n + j];
            rhs[i] -= m * rhs[k];
        }
    }
    for (std::size_t ii = n; ii-- > 0;) {
        double s = rhs[ii];
        for (std::size_t j = ii + 1; j < n; ++j) s -= jac[ii * n + j] * rhs[j];
        rhs[ii] = s / jac[ii * n + ii];
    }
    return true;
}

// The same assembly and elimination with the Jacobian held by columns, each padded to a multiple
// of four rows: a device's columns are sums of whole columns of K, and each elimination step
// subtracts a multiple of one column from every later one, so both run four rows to a vector.
// Every entry takes exactly the operations, in the order, of the row-by-row forms above; rows a
// step must leave alone are kept by selection rather than by a multiple of zero, so that an
// infinite entry cannot reach them. The vectors are the compiler's: they split into halves on a
// processor without AVX2, with the same bits (the lanes of orvik/lanes.hpp).

// Lane k of the vector starting at row `first` belongs to a row after `row`.
[[gnu::always_inline]] inline auto rows_after(std::size_t first, std::size_t row) {
    using Mask = long long __attribute__((vector_size(32)));
    const Mask index = {0, 1, 2, 3};
    return index + static_cast<long long>(first) > static_cast<long long>(row);
}

// Column f + c of J for each c of a device of M ports at f: Σ_k K[·][f+k]·dj[3(f+k)+c] over k in
// increasing order, four rows at a time.
template <std::size_t R, std::size_t M>
[[gnu::always_inline]] inline void device_columns(const double* kcols, const double* dj, std::size_t f, double* a) {
#pragma GCC unroll 3
    for (std::size_t c = 0; c < M; ++c) {
#pragma GCC unroll 4
        for (std::size_t r = 0; r < R; r += 4) {
            Lanes s = load_lanes(kcols + f * R + r) * dj[3 * f + c];
#pragma GCC unroll 3
            for (std::size_t k = 1; k < M; ++k) s += load_lanes(kcols + (f + k) * R + r) * dj[3 * (f + k) + c];
            store_lanes(a + (f + c) * R + r, s);
        }
    }
}

// The largest |entry| below row k of a column (0 when there is none), NaN entries passed over
// as the row-by-row search passes over them: a lane takes an entry only when it is larger.
template <std::size_t N, std::size_t R>
[[gnu::always_inline]] inline double largest_below(const double* col, std::size_t k) {
    using Mask = long long __attribute__((vector_size(32)));
    const Mask index = {0, 1, 2, 3};
    const Lanes zero = {0.0, 0.0, 0.0, 0.0};
    const Lanes sign = {-0.0, -0.0, -0.0, -0.0};
    Lanes best = zero;
    for (std::size_t r = (k + 1) / 4 * 4; r < R; r += 4) {
        const Lanes x = load_lanes(col + r);
        // |x| by clearing the sign bit; rows up to k and the padding rows count as 0.
        const Lanes mag = (Lanes)((Mask)x & ~(Mask)sign);
        const Mask row = index + static_cast<long long>(r);
        const Mask inside = (row > static_cast<long long>(k)) & (row < static_cast<long long>(N));
        const Lanes m = inside ? mag : zero;
        best = m > best ? m : best;
    }
    const double low = best[1] > best[0] ? best[1] : best[0];
    const double high = best[3] > best[2] ? best[3] : best[2];
    return high > low ? high : low;
}

template <std::size_t N>
[[gnu::always_inline]] inline bool solve_by_columns(const double* kcols, std::span<const double> kmat,
                                                    const double* dj, std::span<const DevAt> devs,
                                                    std::span<double> rhs, std::span<double> lu,
                                                    std::span<unsigned> piv) {
    constexpr std::size_t R = round4(N);
    alignas(32) std::array<double, N * R> a;
    for (const DevAt& d : devs) {
        const std::size_t f = d.first;
        const std::size_t m = port_count(d.dev);
        if (f + m > N) out_of_range("the device columns of the Jacobian");
        switch (m) {
            case 1: device_columns<R, 1>(kcols, dj, f, a.data()); break;
            case 2: device_columns<R, 2>(kcols, dj, f, a.data()); break;
            default: device_columns<R, 3>(kcols, dj, f, a.data()); break;
        }
    }
#pragma GCC unroll 12
    for (std::size_t r = 0; r < N; ++r) a[r * R + r] += -1.0;

    std::array<double, N> inv;
#pragma GCC unroll 12
    for (std::size_t k = 0; k < N; ++k) {
        double* colk = a.data() + k * R;
        const double pivot = colk[k];
        const double colmax = largest_below<N, R>(colk, k);
        const double mag = std::fabs(pivot);
        if (std::isnan(pivot) || mag < tiny_pivot || mag < plain_pivot_ratio * colmax) {
            std::array<double, N * N> again;
            assemble<N>(kmat.data(), dj, devs, again.data());
            return jac_solve_pivoting<N>(again, rhs, lu, piv);
        }
        inv[k] = 1.0 / pivot;
        if (k + 1 == N) break;
        // The vectors from the one holding row k + 1; in the first, rows up to k are kept.
        const std::size_t first = (k + 1) / 4 * 4;
        const auto after = rows_after(first, k);
        alignas(32) std::array<double, R> l;
#pragma GCC unroll 3
        for (std::size_t r = first; r < R; r += 4) {
            const Lanes x = load_lanes(colk + r);
            const Lanes y = x * inv[k];
            store_lanes(l.data() + r, y);
            store_lanes(colk + r, r == first ? (after ? y : x) : y);
        }
#pragma GCC unroll 12
        for (std::size_t j = k + 1; j < N; ++j) {
            double* colj = a.data() + j * R;
            const double u = colj[k];
            const Lanes x = load_lanes(colj + first);
            store_lanes(colj + first, after ? x - load_lanes(l.data() + first) * u : x);
#pragma GCC unroll 3
            for (std::size_t r = first + 4; r < R; r += 4)
                store_lanes(colj + r, load_lanes(colj + r) - load_lanes(l.data() + r) * u);
        }
    }
    // The kept factors are stored by rows, as every other solve of this file leaves them.
#pragma GCC unroll 12
    for (std::size_t i = 0; i < N; ++i) {
#pragma GCC unroll 12
        for (std::size_t j = 0; j < N; ++j) lu[i * N + j] = a[j * R + i];
        lu[i * N + i] = inv[i];
        piv[i] = static_cast<unsigned>(i);
    }
    std::array<double, N> x;
    lu_apply<N>(lu.data(), piv.data(), rhs.data(), rhs.size(), x.data());
    for (std::size_t i = 0; i < N; ++i) rhs[i] = x[i];
    return true;
}

template <std::size_t N>
bool by_columns_portable(const double* kcols, std::span<const double> kmat, const double* dj,
                         std::span<const DevAt> devs, std::span<double> rhs, std::span<double> lu,
                         std::span<unsigned> piv) {
    return solve_by_columns<N>(kcols, kmat, dj, devs, rhs, lu, piv);
}

template <std::size_t N>
__attribute__((target("avx2"))) bool by_columns_avx2(const double* kcols, std::span<const double> kmat,
                                                     const double* dj, std::span<const DevAt> devs,
                                                     std::span<double> rhs, std::span<double> lu,
                                                     std::span<unsigned> piv) {
    return solve_by_columns<N>(kcols, kmat, dj, devs, rhs, lu, piv);
}

}  // namespace

// A compiled block keeps K by columns as well; a block made by hand with K alone takes the
// row-by-row form, which gives the same bits.
template <std::size_t N>
bool solve_block(Block& b) {
    if constexpr (N >= 3) {
        if (b.kmat_cols.size() >= round4(N) * N) {
            if (b.kmat.size() < N * N || b.dev_jac.size() < 3 * N) out_of_range("the fixed-size Jacobian");
            check_sizes<N>(b.rhs, b.lu, b.piv);
            if (korvane_base::simd::has_avx2())
                return by_columns_avx2<N>(b.kmat_cols.data(), b.kmat, b.dev_jac.data(), b.devs, b.rhs, b.lu, b.piv);
            return by_columns_portable<N>(b.kmat_cols.data(), b.kmat, b.dev_jac.data(), b.devs, b.rhs, b.lu,
                                          b.piv);
        }
    }
    return jac_solve<N>(b.kmat, b.dev_jac, b.devs, b.rhs, b.lu, b.piv);
}

namespace {

}  // namespace

template <std::size_t N>
bool jac_solve(std::span<const double> kmat, std::span<const double> dev_jac, std::span<const DevAt> devs,
               std::span<double> rhs, std::span<double> lu, std::span<unsigned> piv) {
    if (kmat.size() < N * N || dev_jac.size() < 3 * N) out_of_range("the fixed-size Jacobian");
    check_sizes<N>(rhs, lu, piv);
    std::array<double, N * N> jac;
    assemble<N>(kmat.data(), dev_jac.data(), devs, jac.data());
    if constexpr (N == 1) {
        return solve_one(jac.data(), rhs, lu, piv);
    } else if constexpr (N == 2) {
        return solve_two(jac.data(), rhs, lu, piv);
    } else {
        const auto assemble_again = [&](double* out) { assemble<N>(kmat.data(), dev_jac.data(), devs, out); };
        return solve_plain<N>(jac, assemble_again, rhs, lu, piv);
    }
}

template <std::size_t N>
bool jac_solve_pivoting(std::span<double> jac, std::span<double> rhs, std::span<double> lu, std::span<unsigned> piv) {
    if (jac.size() < N * N) out_of_range("the pivoting solve");
    check_sizes<N>(rhs, lu, piv);
    double* a = jac.data();
    std::array<double, N> y;
    std::array<unsigned, N> perm;
    std::array<double, N> inv;
    for (std::size_t i = 0; i < N; ++i) {
        y[i] = rhs[i];
        perm[i] = static_cast<unsigned>(i);
    }
    for (std::size_t k = 0; k < N; ++k) {
        std::size_t best = k;
        double best_mag = std::fabs(a[k * N + k]);
        for (std::size_t i = k + 1; i < N; ++i) {
            const double m = std::fabs(a[i * N + k]);
            if (m > best_mag) {
                best = i;
                best_mag = m;
            }
        }
        if (best_mag < tiny_pivot) return false;
        if (best != k) {
            for (std::size_t j = 0; j < N; ++j) std::swap(a[k * N + j], a[best * N + j]);
            std::swap(y[k], y[best]);
            std::swap(perm[k], perm[best]);
        }
        inv[k] = 1.0 / a[k * N + k];
        for (std::size_t i = k + 1; i < N; ++i) {
            const double m = a[i * N + k] * inv[k];
            a[i * N + k] = m;
            for (std::size_t j = k + 1; j < N; ++j) a[i * N + j] -= m * a[k * N + j];
            y[i] -= m * y[k];
        }
    }
    std::array<double, N> x;
    for (std::size_t ii = N; ii-- > 0;) {
        double s = y[ii];
        for (std::size_t j = N - 1; j > ii; --j) s -= a[ii * N + j] * x[j];
        x[ii] = s * inv[ii];
    }
    for (std::size_t i = 0; i < N * N; ++i) lu[i] = a[i];
    for (std::size_t k = 0; k < N; ++k) {
        lu[k * N + k] = inv[k];
        piv[k] = perm[k];
        rhs[k] = x[k];
    }
    return true;
}

#define ORVIK_JAC_INSTANCE(N)                                                                                        \
    template bool jac_solve<N>(std::span<const double>, std::span<const double>, std::span<const DevAt>,           \
                               std::span<double>, std::span<double>, std::span<unsigned>);                          \
    template bool jac_solve_pivoting<N>(std::span<double>, std::span<double>, std::span<double>, std::span<unsigned>); \
    template bool solve_block<N>(Block&);
ORVIK_JAC_INSTANCE(1)
ORVIK_JAC_INSTANCE(2)
ORVIK_JAC_INSTANCE(3)
ORVIK_JAC_INSTANCE(4)
ORVIK_JAC_INSTANCE(5)
ORVIK_JAC_INSTANCE(6)
ORVIK_JAC_INSTANCE(7)
ORVIK_JAC_INSTANCE(8)
ORVIK_JAC_INSTANCE(9)
ORVIK_JAC_INSTANCE(10)
ORVIK_JAC_INSTANCE(11)
ORVIK_JAC_INSTANCE(12)
#undef ORVIK_JAC_INSTANCE

void lu_apply_dyn(std::size_t n, std::span<const double> lu, std::span<const unsigned> piv, std::span<const double> b,
                  std::span<double, kept_factor_limit> out) {
    switch (n) {
        case 1: return apply_fixed<1>(lu, piv, b, out);
        case 2: return apply_fixed<2>(lu, piv, b, out);
        case 3: return apply_fixed<3>(lu, piv, b, out);
        case 4: return apply_fixed<4>(lu, piv, b, out);
        case 5: return apply_fixed<5>(lu, piv, b, out);
        case 6: return apply_fixed<6>(lu, piv, b, out);
        case 7: return apply_fixed<7>(lu, piv, b, out);
        case 8: return apply_fixed<8>(lu, piv, b, out);
        case 9: return apply_fixed<9>(lu, piv, b, out);
        case 10: return apply_fixed<10>(lu, piv, b, out);
        case 11: return apply_fixed<11>(lu, piv, b, out);
        case 12: return apply_fixed<12>(lu, piv, b, out);
        default: korvane_base::fatal("lu_apply_dyn: port count outside 1 to 12");
    }
}

bool Block::jacobian_solve() {
    switch (n) {
        case 0: korvane_base::fatal("jacobian_solve on a block without device ports");
        case 1: return solve_block<1>(*this);
        case 2: return solve_block<2>(*this);
        case 3: return solve_block<3>(*this);
        case 4: return solve_block<4>(*this);
        case 5: return solve_block<5>(*this);
        case 6: return solve_block<6>(*this);
        case 7: return solve_block<7>(*this);
        case 8: return solve_block<8>(*this);
        case 9: return solve_block<9>(*this);
        case 10: return solve_block<10>(*this);
        case 11: return solve_block<11>(*this);
        case 12: return solve_block<12>(*this);
        default: break;
    }
    if (jac.size() < n * n || kmat.size() < n * n || dev_jac.size() < 3 * n || rhs.size() < n) out_of_range("Block::jacobian_solve");
    for (std::size_t r = 0; r < n; ++r) {
        assemble_row(kmat.data() + r * n, dev_jac.data(), devs, jac.data() + r * n, n);
        jac[r * n + r] += -1.0;
    }
    if (n <= restart_limit) return solve_restartable(n, jac, rhs);
    return linalg::solve_pivoting(jac, rhs, n);
}

}  // namespace orvik::circuit
