#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "korvane_base/fatal.hpp"
#include "orvik/circuit/cfg.hpp"
#include "orvik/circuit/netlist.hpp"
#include "orvik/dot4.hpp"
#include "orvik/linalg.hpp"
#include "orvik/tube/valves.hpp"

namespace orvik::circuit {

// A nonlinear device around which the linear circuit is folded: a triode (ports grid and plate),
// a pentode (grid, screen, plate) or a rectifier (one port), each measured against its cathode.
using Dev = std::variant<tube::Triode, tube::Pentode, tube::Rectifier>;

// How many consecutive port voltages a device occupies.
inline std::size_t port_count(const Dev& dev) noexcept {
    switch (dev.index()) {
        case 0: return 2;
        case 1: return 3;
        default: return 1;
    }
}

// True for the valves, whose first port is a grid.
inline bool has_grid(const Dev& dev) noexcept { return !std::holds_alternative<tube::Rectifier>(dev); }

// A device and the index of its first port; ports of successive devices tile 0 .. n-1.
struct DevAt {
    Dev dev;
    std::size_t first = 0;
};

// The per-sample path of a block, chosen once when it is compiled: a fixed-size fast path for a
// lone rectifier, one triode or two triodes, or the general Newton solve for anything else. The
// values are the port counts of the fast paths.
enum class Kind : unsigned { general = 0, rectifier = 1, triode = 2, two_triodes = 4 };

// A compiled circuit: the linear part solved once around the ports of its devices, leaving
//   p = D·x + E·u,  v = p + K·i(v),  outputs = Ox·x + Ou·u + Oi·i,  next x = A·x + B·u + C·i
// with x the companion-model states, u the inputs, v and i the device port voltages and
// currents. Every array is sized at compilation, so stepping never allocates.
struct Block {
    // Left by phase 1 of a general block for phase 2: (largest |F|, sum of F²).
    std::optional<std::pair<double, double>> pre_residual;
    std::vector<double> dmat, emat, kmat, amat, bmat, cmat, oxmat, oumat, oimat;
    // K again, by columns, each padded with zeros to round4(n): the residual's K·i sums four
    // rows at once from it. Written with kmat by the compiler; the two never change.
    std::vector<double> kmat_cols;
    std::vector<DevAt> devs;
    // Padded per-sample rows: pmat = [D | E | 0], omat = [Ox | Ou | Oi | 0], smat = [A | B | C | 0].
    std::vector<double> pmat, omat, smat;
    // [x | u | i | zero padding]
    std::vector<double> z;
    std::vector<double> v, v_prev, outs, p, p_prev, p_goal;
    // `newton_step` is the step of the Newton iteration (the name `step` is the per-sample operation).
    std::vector<double> jac, dev_jac, rhs, newton_step, x_next;
    // K·i of the last residual, one entry per port.
    std::vector<double> k_currents;
    std::vector<double> x_scale, x_sign;
    std::vector<double> lu;
    std::vector<unsigned> piv;
    std::vector<double> v_older;
    // The last point the halving continuation solved.
    std::vector<double> v_reached;
    Cfg cfg{};
    std::size_t nx = 0, nu = 0, n = 0, nout = 0;
    std::size_t pw = 0, zw = 0;
    Kind kind = Kind::general;
    std::uint64_t n_iter = 0, n_fail = 0, n_dev = 0, n_fallback = 0, n_cont = 0, n_chord = 0, n_jac = 0;
    bool lu_valid = false;

    // The transient block (dc false, all states zero and unsettled) or the direct-current form
    // (dc true: no states, outputs are every node voltage then every voltage-source current).
    static std::expected<Block, std::string> compile_with(const Netlist& netlist, double dt, bool dc);
    // The transient block settled at its operating point for the given input values.
    static std::expected<Block, std::string> compile(const Netlist& netlist, double dt,
                                                     std::span<const double> inputs);

    void set_inputs(std::span<const double> values);
    Block clone() const { return *this; }

    // One whole sample: phases 0 to 3.
    void step();
    // The one dispatch of a phase to the block's path: 0 guess, 1 device currents (a general
    // block keeps its residual for phase 2), 2 solve, 3 finish. The split circuit runs its
    // blocks through it phase by phase, so phased and whole-block runs do the same work.
    void phase(unsigned k);

    void compute_p();
    void gen_guess();
    template <std::size_t N>
    void small_guess();
    void devices();
    template <std::size_t N>
    void small_solve();
    void step_outputs();

    // Newton solve of v = p + K·i(v).
    std::pair<double, double> residual();
    bool newton_from(double worst, double sum_sq, unsigned budget);
    bool newton(unsigned budget);
    void solve_general_cold();
    // The full solve of a sample whose first Newton step, from the prediction whose residual is
    // given, is already factored and in rhs (a fast path's step too large to finish on).
    void solve_after_first_step(double worst, double sum_sq);
    void solve_fallback();

    // Assembles J = K·D - I and solves J·x = rhs in place; keeps the factors for n <= 12.
    bool jacobian_solve();

private:
    void rectifier_guess();
    void rectifier_solve();
    void move_currents(const double* delta);
    bool continue_in_halves();
    bool take_step(double& worst, double& sum_sq);
    // Phase 3 of every kind: outputs and next states from the solved currents.
    void finish();
};

// Defined here so that a circuit stepping its blocks phase by phase runs the dispatch inline, the
// phase fixed for the whole pass.
inline void Block::phase(unsigned k) {
    switch (k) {
        case 0:
            switch (kind) {
                case Kind::rectifier: return rectifier_guess();
                case Kind::triode: return small_guess<2>();
                case Kind::two_triodes: return small_guess<4>();
                case Kind::general: return gen_guess();
            }
            break;
        case 1:
            if (kind != Kind::general) {
                n_dev += 1;
                devices();
            } else if (n > 0) {
                pre_residual = residual();
            }
            return;
        case 2:
            switch (kind) {
                case Kind::rectifier: return rectifier_solve();
                case Kind::triode: return small_solve<2>();
                case Kind::two_triodes: return small_solve<4>();
                case Kind::general: return solve_general_cold();
            }
            break;
        case 3: return finish();
        default: break;
    }
    korvane_base::fatal("Block::phase: a phase or kind out of range");
}

// Adds a conductance g between two node references of a square matrix; ground has no row.
void stamp_g(linalg::Mat& m, NodeRef a, NodeRef b, double g);

// rows × width: row r of each of the first `count` parts side by side, then zeros.
std::vector<double> side_by_side(std::size_t rows, std::span<const linalg::Mat* const> parts, std::size_t count,
                                 std::size_t width);

// round4(k): k rounded up to a multiple of four.
constexpr std::size_t round4(std::size_t k) noexcept { return (k + 3) / 4 * 4; }

}  // namespace orvik::circuit
