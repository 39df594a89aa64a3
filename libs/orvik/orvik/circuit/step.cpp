#include <algorithm>
#include <array>
#include <cmath>

#include "korvane_base/fatal.hpp"
#include "orvik/circuit/block.hpp"
#include "orvik/circuit/converge.hpp"
#include "orvik/circuit/jacobian.hpp"
#include "orvik/circuit/rows.hpp"

namespace orvik::circuit {
namespace {

// A predicted port voltage never moves further than this in one sample: the kept factors belong
// to an older operating point and can overshoot wildly when p jumps.
constexpr double predict_clamp = 600.0;
inline double clamp_step(double d) { return std::clamp(d, -predict_clamp, predict_clamp); }

// The fast paths index their fixed-size arrays without looking at `n`; a kind that does not
// match the block's port count would read past them.
inline void check_fast_size(std::size_t n, std::size_t expected) {
    if (n != expected) korvane_base::fatal("Block fast path: the port count does not match the block's kind");
}

}  // namespace

void Block::compute_p() { dot4_rows(pmat.data(), n, pw, z.data(), p.data()); }

void Block::step_outputs() { dot4_rows(omat.data(), nout, zw, z.data(), outs.data()); }

void Block::finish() {
    std::copy(p.begin(), p.end(), p_prev.begin());
    step_outputs();
    dot4_rows(smat.data(), nx, zw, z.data(), x_next.data());
    std::copy(x_next.begin(), x_next.end(), z.begin());
}

void Block::gen_guess() {
    compute_p();
    if (lu_valid && cfg.predict_by_jacobian) {
        std::copy(v.begin(), v.end(), v_prev.begin());
        std::array<double, kept_factor_limit> d{};
        std::array<double, kept_factor_limit> delta{};
        if (n > kept_factor_limit) korvane_base::fatal("Block::gen_guess: kept factors on more ports than the limit");
        for (std::size_t q = 0; q < n; ++q) d[q] = -(p[q] - p_prev[q]);
        lu_apply_dyn(n, lu, piv, std::span<const double>(d.data(), n), delta);
        for (std::size_t q = 0; q < n; ++q) v[q] += clamp_step(delta[q]);
    } else {
        for (std::size_t q = 0; q < n; ++q) {
            const double next = 2.0 * v[q] - v_prev[q];
            v_prev[q] = v[q];
            v[q] = next;
        }
    }
    if (cfg.grid_guess) {
        for (const DevAt& d : devs) {
            if (!has_grid(d.dev)) continue;
            const std::size_t g = d.first;
            if (v[g] > 1.5 || (v[g] < 0.0 && p[g] > 1.0)) v[g] = std::min(std::max(p[g], -1e9), 1.0);
        }
    }
}

template <std::size_t N>
void Block::small_guess() {
    check_fast_size(n, N);
    dot4_rows(pmat.data(), N, pw, z.data(), p.data());
    for (std::size_t q = 0; q < N; ++q) v_prev[q] = v[q];
    if (lu_valid) {
        std::array<double, N> d;
        for (std::size_t q = 0; q < N; ++q) d[q] = -(p[q] - p_prev[q]);
        std::array<double, kept_factor_limit> delta{};
        lu_apply_dyn(N, lu, piv, d, delta);
        for (std::size_t q = 0; q < N; ++q) {
            v_older[q] = v[q];
            v[q] += clamp_step(delta[q]);
        }
    } else {
        for (std::size_t q = 0; q < N; ++q) {
            const double next = 2.0 * v[q] - v_older[q];
            v_older[q] = v[q];
            v[q] = next;
        }
    }
}

void Block::rectifier_guess() {
    check_fast_size(n, 1);
    p[0] = dot4(pmat.data(), z.data(), pw);
    v_prev[0] = v[0];
    double next;
    if (lu_valid) {
        next = v[0] + clamp_step(-(p[0] - p_prev[0]) * lu[0]);
    } else {
        next = 2.0 * v[0] - v_older[0];
    }
    v_older[0] = v[0];
    v[0] = next;
}

// The switch has chosen the alternative, so each case reads it without a second check.
void Block::devices() {
    double* cur = z.data() + nx + nu;
    for (const DevAt& d : devs) {
        const std::size_t f = d.first;
        switch (d.dev.index()) {
            case 0: {
                const tube::TriodeEval e = std::get_if<0>(&d.dev)->eval(v[f], v[f + 1]);
                cur[f] = e.ig;
                cur[f + 1] = e.ip;
                dev_jac[3 * f] = e.dig_dvg;
                dev_jac[3 * f + 1] = 0.0;
                dev_jac[3 * (f + 1)] = e.dip_dvg;
                dev_jac[3 * (f + 1) + 1] = e.dip_dvp;
                break;
            }
            case 1: {
                // eval gives (Ip, Ig2, Ig) and their derivative rows; the ports are (grid, screen, plate).
                const std::array<double, 12> e = std::get_if<1>(&d.dev)->eval(v[f], v[f + 1], v[f + 2]);
                cur[f] = e[2];
                cur[f + 1] = e[1];
                cur[f + 2] = e[0];
                for (std::size_t c = 0; c < 3; ++c) {
                    dev_jac[3 * f + c] = e[9 + c];
                    dev_jac[3 * (f + 1) + c] = e[6 + c];
                    dev_jac[3 * (f + 2) + c] = e[3 + c];
                }
                break;
            }
            default: {
                const auto [i, di] = std::get_if<2>(&d.dev)->eval(v[f]);
                cur[f] = i;
                dev_jac[3 * f] = di;
                break;
            }
        }
    }
}

// Each port's current moves along its derivative row by the step of its device's ports; the sum
// of a row starts from its first port's term, as for any port count.
void Block::move_currents(const double* delta) {
    double* cur = z.data() + nx + nu;
    const double* dj = dev_jac.data();
    for (const DevAt& d : devs) {
        const std::size_t f = d.first;
        const double* step = delta + f;
        switch (d.dev.index()) {
            case 0:
                cur[f] += dj[3 * f] * step[0] + dj[3 * f + 1] * step[1];
                cur[f + 1] += dj[3 * (f + 1)] * step[0] + dj[3 * (f + 1) + 1] * step[1];
                break;
            case 1:
                for (std::size_t k = 0; k < 3; ++k) {
                    const double* row = dj + 3 * (f + k);
                    cur[f + k] += row[0] * step[0] + row[1] * step[1] + row[2] * step[2];
                }
                break;
            default: cur[f] += dj[3 * f] * step[0]; break;
        }
    }
}

// One Newton step at most on a fixed-size block; a step that is not clearly small hands the
// sample to the full solve. That step is the full solve's first iteration from the prediction:
// it goes on to the step limits and the line search rather than being formed a second time.
template <std::size_t N>
void Block::small_solve() {
    check_fast_size(n, N);
    const double* cur = z.data() + nx + nu;
    double largest = 0.0;
    double sum_sq = 0.0;
    for (std::size_t r = 0; r < N; ++r) {
        double s = kmat[r * N] * cur[0];
        for (std::size_t c = 1; c < N; ++c) s += kmat[r * N + c] * cur[c];
        const double f = (p[r] + s) - v[r];
        rhs[r] = -f;
        const double a = std::fabs(f);
        if (a > largest) largest = a;
        sum_sq += f * f;
    }
    if (largest < solved_residual) {
        // Solved, but not exactly: a prediction left within the tolerance is carried into the
        // next sample's, so its error drifts until it passes 2 µV and is then corrected at once.
        // Behind a small block sit the preamplifier's later stages, and at their highest gains
        // that sawtooth of a few microvolts comes out as a hiss that never lets the amplifier
        // rest. One step on the kept factors (no device sweep, no factorisation) removes nearly
        // all of the error while it is still small.
        if (lu_valid) {
            std::array<double, kept_factor_limit> delta{};
            lu_apply_dyn(N, lu, piv, std::span<const double>(rhs.data(), N), delta);
            for (std::size_t q = 0; q < N; ++q) v[q] += delta[q];
            move_currents(delta.data());
        }
        return;
    }
    const bool factored = solve_block<N>(*this);
    if (factored) {
        lu_valid = true;
        if (largest_abs_or_nan(rhs.data(), N) < cfg.step_done) {
            for (std::size_t q = 0; q < N; ++q) v[q] += rhs[q];
            move_currents(rhs.data());
            return;
        }
    }
    n_iter += 1;
    // v still holds the prediction: nothing above moved it.
    if (factored) {
        solve_after_first_step(largest, sum_sq);
    } else {
        solve_general_cold();
    }
}

void Block::rectifier_solve() { small_solve<1>(); }

void Block::step() {
    phase(0);
    phase(1);
    phase(2);
    phase(3);
}

template void Block::small_guess<2>();
template void Block::small_guess<4>();
template void Block::small_solve<1>();
template void Block::small_solve<2>();
template void Block::small_solve<4>();

}  // namespace orvik::circuit
