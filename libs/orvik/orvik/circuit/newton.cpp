#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "korvane_base/fatal.hpp"
#include "orvik/circuit/block.hpp"
#include "orvik/circuit/converge.hpp"
#include "orvik/circuit/diag.hpp"
#include "orvik/circuit/jacobian.hpp"
#include "orvik/circuit/rows.hpp"

namespace orvik::circuit {
namespace {

// A line search halves the step at most this often; the last trial point is taken regardless.
constexpr unsigned max_halvings = 10;
// Budgets of the rescue: the restart from the previous sample's solution, then each
// continuation step takes the budget from the settings.
constexpr unsigned retry_budget = 12;
constexpr unsigned cold_budget = 10;
// Chord steps pay off only where a full factorisation is expensive.
constexpr std::size_t chord_min_ports = 8;
// Failed solves dumped per block: enough to see the pattern without flooding the stream.
constexpr std::uint64_t max_dumps = 3;
// Marks a step as limited so that it goes through the line search.
constexpr double limited_scale = 0.999999;
// The halving continuation gives up after this many Newton solves or below this fraction of the
// way: a sample's worst cost stays bounded.
constexpr unsigned halving_attempts = 64;
constexpr double narrowest_step = 1.0 / 1024.0;
// Each walk step may iterate this many times the equal steps' budget: near a valve's cut-off the
// step limits and the line search make Newton's progress slow though sure, and a walk step that
// runs out of iterations is a wasted halving.
constexpr unsigned walk_budget = 4;

}  // namespace

std::pair<double, double> Block::residual() {
    if (n == 0) return {0.0, 0.0};
    n_dev += 1;
    devices();
    if (cfg.dev_twice) devices();
    const std::size_t stride = round4(n);
    if (kmat_cols.size() < stride * n || k_currents.size() < n)
        korvane_base::fatal("index out of range in Block::residual: K by columns is missing");
    column_sums(kmat_cols.data(), stride, n, n, z.data() + nx + nu, k_currents.data());
    double largest = 0.0;
    double sum_sq = 0.0;
    for (std::size_t r = 0; r < n; ++r) {
        const double f = (p[r] - v[r]) + k_currents[r];
        rhs[r] = -f;
        const double a = std::fabs(f);
        if (a > largest) largest = a;
        sum_sq += f * f;
    }
    return {largest, sum_sq};
}

bool Block::newton_from(double worst_f, double sum_sq, unsigned budget) {
    if (n == 0) return true;
    if (budget == 0) return worst_f < solved_residual;
    // Tracing is for large blocks in their first fallbacks, where convergence trouble shows.
    const bool trace = n >= 10 && (n_fallback == 1 || n_fallback == 2) && cfg.trace;
    if (trace) diag::Writer().text(" newton from ").rounded_list(v).text("\n");
    double r_now = worst_f;
    double s_now = sum_sq;
    for (unsigned it = 0; it < budget; ++it) {
        n_iter += 1;
        if (trace) {
            diag::Writer()
                .text("  worst ")
                .exponent3(r_now)
                .text(" v ")
                .rounded_list(v)
                .text("\n     f ")
                .rounded_list(rhs)
                .text("\n");
        }
        if (r_now < solved_residual) return true;

        // Chord step on the kept factors: no device sweep, no factorisation.
        if (lu_valid && n >= chord_min_ports && cfg.chord_limit > 0.0) {
            std::array<double, kept_factor_limit> delta{};
            lu_apply_dyn(n, lu, piv, rhs, delta);
            if (largest_abs_or_nan(delta.data(), n) <= cfg.chord_limit) {
                for (std::size_t q = 0; q < n; ++q) {
                    newton_step[q] = delta[q];
                    v[q] += delta[q];
                }
                move_currents(delta.data());
                n_chord += 1;
                return true;
            }
        }

        n_jac += 1;
        if (!jacobian_solve()) return false;
        lu_valid = n <= kept_factor_limit;
        if (take_step(r_now, s_now)) return true;
    }
    return r_now < solved_residual;
}

// The rest of a full Newton iteration once rhs holds the step J⁻¹·(-F) at v: true when the step was
// small enough to finish on, else v is where the line search stopped and r_now, s_now its residual.
bool Block::take_step(double& r_now, double& s_now) {
    // Shrink the whole step so that no grid moves more than grid_step and no other port more than
    // step_max; the direction is kept. A port within its limit cannot shrink it (limit / a >= 1 >= g),
    // so only the rare port beyond its limit pays for a division.
    double g = 1.0;
    for (const DevAt& d : devs) {
        const std::size_t m = port_count(d.dev);
        const bool grid = has_grid(d.dev);
        for (std::size_t k = 0; k < m; ++k) {
            const std::size_t q = d.first + k;
            const double limit = (k == 0 && grid) ? cfg.grid_step : cfg.step_max;
            const double a = std::fabs(rhs[q]);
            if (a > 0.0 && a > limit) {
                const double scale = limit / a;
                if (scale < g) g = scale;
            }
        }
    }
    for (std::size_t q = 0; q < n; ++q) newton_step[q] = g * rhs[q];

    if (cfg.grid_limit > 0.0) {
        for (const DevAt& d : devs) {
            if (!has_grid(d.dev)) continue;
            const std::size_t q = d.first;
            const double cap = std::max(v[q], 0.0) + cfg.grid_limit;
            if (v[q] + newton_step[q] > cap) {
                newton_step[q] = cap - v[q];
                g = std::min(g, limited_scale);
            }
        }
    }

    for (std::size_t q = 0; q < n; ++q) v[q] += newton_step[q];
    const double moved = largest_abs(newton_step.data(), n);
    if (g == 1.0 && moved < cfg.step_done) {
        move_currents(newton_step.data());
        return true;
    }

    // Backtracking: the full step, then halves down to 1/1024, the last taken regardless.
    auto [r_new, s_new] = residual();
    unsigned halvings = 0;
    while (!(s_new < s_now) && !(r_new < r_now) && halvings < max_halvings) {
        for (std::size_t q = 0; q < n; ++q) {
            newton_step[q] *= 0.5;
            v[q] -= newton_step[q];
        }
        halvings += 1;
        std::tie(r_new, s_new) = residual();
    }
    r_now = r_new;
    s_now = s_new;
    return false;
}

bool Block::newton(unsigned budget) {
    if (n == 0) return true;
    const auto [r, s] = residual();
    return newton_from(r, s, budget);
}

void Block::solve_after_first_step(double worst_f, double sum_sq) {
    n_jac += 1;
    if (take_step(worst_f, sum_sq)) return;
    if (!newton_from(worst_f, sum_sq, cold_budget - 1)) solve_fallback();
}

void Block::solve_general_cold() {
    std::pair<double, double> res{0.0, 0.0};
    if (pre_residual) {
        res = *pre_residual;
        pre_residual.reset();
    } else if (n > 0) {
        res = residual();
    }
    if (!newton_from(res.first, res.second, cold_budget)) solve_fallback();
}

void Block::solve_fallback() {
    n_fallback += 1;
    std::copy(v_prev.begin(), v_prev.end(), v.begin());
    if (newton(retry_budget)) return;

    // Walk the open-circuit voltages from the previous sample's to this one's, each Newton
    // solve starting where the last ended.
    n_cont += 1;
    std::copy(v_prev.begin(), v_prev.end(), v.begin());
    std::copy(p.begin(), p.end(), p_goal.begin());
    const unsigned steps = cfg.cont_steps;
    if (steps == 0) return;
    bool solved = false;
    for (unsigned j = 1; j <= steps; ++j) {
        const double frac = static_cast<double>(j) / static_cast<double>(steps);
        for (std::size_t k = 0; k < n; ++k) p[k] = frac * (p_goal[k] - p_prev[k]) + p_prev[k];
        solved = newton(cfg.cont_budget);
    }
    if (solved || continue_in_halves()) return;

    n_fail += 1;
    if (n_fail <= max_dumps && cfg.debug) {
        const std::span<const double> currents(z.data() + nx + nu, z.size() - nx - nu);
        diag::Writer()
            .text("newton failed\n v ")
            .full_list(v)
            .text("\n i ")
            .full_list(currents)
            .text("\n p ")
            .full_list(p)
            .text("\n");
    }
}

// The equal steps assume the solution moves smoothly with p. Where a valve crosses into grid
// conduction or cut-off within the sample the path bends sharply and a step can land outside
// Newton's reach; walking again from the previous sample's solution, halving the step after each
// miss and widening it after each hit, follows such a bend. Only samples the equal steps left
// unsolved come here, so every sample they do solve is untouched.
bool Block::continue_in_halves() {
    std::copy(v_prev.begin(), v_prev.end(), v.begin());
    std::copy(v.begin(), v.end(), v_reached.begin());
    const double widest = 1.0 / static_cast<double>(cfg.cont_steps);
    double reached = 0.0;
    double width = widest / 2.0;
    for (unsigned attempt = 0; attempt < halving_attempts; ++attempt) {
        const double frac = std::min(reached + width, 1.0);
        for (std::size_t k = 0; k < n; ++k) p[k] = frac * (p_goal[k] - p_prev[k]) + p_prev[k];
        if (newton(walk_budget * cfg.cont_budget)) {
            if (frac == 1.0) return true;
            reached = frac;
            std::copy(v.begin(), v.end(), v_reached.begin());
            width = std::min(2.0 * width, widest);
        } else {
            width /= 2.0;
            if (width < narrowest_step) break;
            std::copy(v_reached.begin(), v_reached.end(), v.begin());
        }
    }
    return false;
}

}  // namespace orvik::circuit
