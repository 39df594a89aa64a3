/*
 * Turns a netlist into a block by nodal analysis: one pass counts states and ports, a second
 * stamps each element into matrices, and a single inversion then yields the matrices used for
 * stepping. The netlist is compiled twice, and the direct-current form, settled for the given
 * inputs, supplies the states and port voltages from which the transient form starts. The passes
 * walk the elements in the same order, which keeps state and port indices aligned between them; a
 * change to one pass must be matched in the others.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "korvane_base/fatal.hpp"
#include "orvik/circuit/block.hpp"
#include "orvik/circuit/settle.hpp"
#include "orvik/env_text.hpp"

namespace orvik::circuit {
namespace {

using linalg::Mat;

// Conductances that stand in for reactive elements in the direct-current form: a capacitor is
// nearly open, an inductor or coil a 1 mΩ wire.
constexpr double dc_capacitor_g = 1e-12;
constexpr double dc_inductor_g = 1000.0;
constexpr double dc_inductor_r = 1.0 / dc_inductor_g;
// Every node leaks this much to ground, so a node reached only through capacitors (or nothing)
// still has a path and the nodal matrix stays invertible.
constexpr double node_leakage = 1e-12;

// Adds to an entry whose row and column are node references, skipping ground.
void add_at(Mat& m, NodeRef row, NodeRef col, double x) {
    if (row && col) m(*row, *col) += x;
}
void add_row(Mat& m, NodeRef row, std::size_t col, double x) {
    if (row) m(*row, col) += x;
}
void add_col(Mat& m, std::size_t row, NodeRef col, double x) {
    if (col) m(row, *col) += x;
}

struct Counts {
    std::size_t nx = 0;
    std::size_t n = 0;
    std::vector<DevAt> devs;
};

// Sizes the matrices before any stamping and gives each device its first port: a triode, a pentode
// and a rectifier in that order start at ports 0, 2 and 5, and n ends at 6. The direct-current
// form has no states, so nx stays 0.
Counts collect(const Netlist& netlist, bool dc) {
    Counts c;
    for (const El& el : netlist.els) {
        std::visit(
            [&](const auto& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, Capacitor> || std::is_same_v<T, Inductor>) {
                    if (!dc) c.nx += 1;
                } else if constexpr (std::is_same_v<T, Transformer>) {
                    if (!dc) c.nx += e.coils.size();
                } else if constexpr (std::is_same_v<T, Triode>) {
                    c.devs.push_back({Dev{e.model}, c.n});
                    c.n += 2;
                } else if constexpr (std::is_same_v<T, Pentode>) {
                    c.devs.push_back({Dev{e.model}, c.n});
                    c.n += 3;
                } else if constexpr (std::is_same_v<T, Rectifier>) {
                    tube::build_stepping_tables();
                    c.devs.push_back({Dev{tube::Rectifier{e.k}}, c.n});
                    c.n += 1;
                }
            },
            el);
    }
    return c;
}

double node_value(const std::vector<double>& y, NodeRef node) { return node ? y[*node] : 0.0; }

// Initial companion-model states from the operating point's node voltages y.
void start_states(const Netlist& netlist, double dt, const std::vector<double>& y, Block& t) {
    std::size_t k = 0;
    const auto put = [&](double x) {
        // A write past nx would land in the inputs that follow the states in z.
        if (k >= t.nx) korvane_base::fatal("start_states: more reactive states than the block holds");
        t.z[k++] = x;
    };
    for (const El& el : netlist.els) {
        if (const auto* c = std::get_if<Capacitor>(&el)) {
            // This is the state that repeats itself at a constant voltage: next x = 2·g·v - x
            // equals x when x = g·v, with g = 2·c/dt. For 10 nF at 48 kHz and 100 V, g is 0.00096
            // and x is 0.096.
            put((node_value(y, c->a) - node_value(y, c->b)) * 2.0 * c->c / dt);
        } else if (const auto* l = std::get_if<Inductor>(&el)) {
            put((node_value(y, l->a) - node_value(y, l->b)) / dc_inductor_r);
        } else if (const auto* tr = std::get_if<Transformer>(&el)) {
            for (const auto& [a, b] : tr->coils) put((node_value(y, a) - node_value(y, b)) / dc_inductor_r);
        }
    }
    if (k != t.nx) korvane_base::fatal("start_states: fewer reactive states than the block holds");
}

bool nosmall() {
    // Any text counts, even an empty one.
    return env_text("ORVIK_NOSMALL").has_value();
}

// A triode has two ports, so among triodes alone n = 2 means one and n = 4 means two. Mixed
// devices, a pentode, three or more triodes and a circuit without devices all take the general
// path.
Kind choose_kind(const Block& t) {
    bool all_triodes = !t.devs.empty();
    for (const DevAt& d : t.devs) all_triodes = all_triodes && std::holds_alternative<tube::Triode>(d.dev);
    if (all_triodes && t.n == 2) return Kind::triode;
    if (all_triodes && t.n == 4) return Kind::two_triodes;
    if (t.n == 1 && t.devs.size() == 1 && std::holds_alternative<tube::Rectifier>(t.devs[0].dev)) return Kind::rectifier;
    return Kind::general;
}

}  // namespace

// The unknowns y are the node voltages followed by the voltage-source currents. Stamping builds
// g·y = nxm·x + num·u + ni·i, the port voltages v = nvm·y and the state update next x = 2·zm·nr·y
// + sigma·x. Inverting g expresses y through x, u and i, and substituting that gives all the
// block's matrices. In the direct-current form dt is not used.
std::expected<Block, std::string> Block::compile_with(const Netlist& netlist, double dt, bool dc) {
    const std::size_t nn = netlist.nodes.size();
    const std::size_t nv = netlist.vsources.size();
    const std::size_t m_size = nn + nv;
    const std::size_t nu = netlist.inputs.size();
    Counts counts = collect(netlist, dc);
    const std::size_t nx = counts.nx;
    const std::size_t n = counts.n;

    Mat g = Mat::zeros(m_size, m_size);
    Mat nxm = Mat::zeros(m_size, nx);
    Mat nr = Mat::zeros(nx, m_size);
    Mat zm = Mat::zeros(nx, nx);
    std::vector<double> sigma(nx, 0.0);
    Mat num = Mat::zeros(m_size, nu);
    Mat nvm = Mat::zeros(n, m_size);

    std::size_t k = 0;  // next state
    std::size_t t = 0;  // next port
    std::size_t j = 0;  // next voltage source
    for (const El& el : netlist.els) {
        if (const auto* e = std::get_if<Conductance>(&el)) {
            stamp_g(g, e->a, e->b, e->g);
        } else if (const auto* e = std::get_if<Capacitor>(&el)) {
            if (dc) {
                stamp_g(g, e->a, e->b, dc_capacitor_g);
            } else {
                // Trapezoidal rule: the current from a to b is gc·v - x, so the state enters node
                // a as a source and leaves node b. The update next x = 2·gc·v - x is where sigma =
                // -1 comes from.
                const double gc = 2.0 * e->c / dt;
                stamp_g(g, e->a, e->b, gc);
                add_row(nxm, e->a, k, 1.0);
                add_row(nxm, e->b, k, -1.0);
                add_col(nr, k, e->a, 1.0);
                add_col(nr, k, e->b, -1.0);
                zm(k, k) = gc;
                sigma[k] = -1.0;
                k += 1;
            }
        } else if (const auto* e = std::get_if<Inductor>(&el)) {
            if (dc) {
                stamp_g(g, e->a, e->b, dc_inductor_g);
            } else {
                // The dual of the capacitor: the current is gl·v + x, so the state leaves node a,
                // and next x = 2·gl·v + x keeps its sign.
                const double gl = dt / (2.0 * e->l);
                stamp_g(g, e->a, e->b, gl);
                add_row(nxm, e->a, k, -1.0);
                add_row(nxm, e->b, k, 1.0);
                add_col(nr, k, e->a, 1.0);
                add_col(nr, k, e->b, -1.0);
                zm(k, k) = gl;
                sigma[k] = 1.0;
                k += 1;
            }
        } else if (const auto* e = std::get_if<Transformer>(&el)) {
            if (dc) {
                for (const auto& [a, b] : e->coils) stamp_g(g, a, b, dc_inductor_g);
            } else {
                // The matrix counterpart of the inductor's dt / (2·l). Off-diagonal entries let
                // the voltage on one coil drive current in another, so each pair of coils is
                // stamped, and zm gets a full block instead of one diagonal entry.
                std::optional<Mat> gamma = Mat::inverse(e->m);
                if (!gamma) return std::unexpected(std::string("a singular transformer"));
                for (double& x : gamma->data) x *= 0.5 * dt;
                const std::size_t coils = e->coils.size();
                for (std::size_t p = 0; p < coils; ++p) {
                    const auto& [ap, bp] = e->coils[p];
                    for (std::size_t r = 0; r < coils; ++r) {
                        const auto& [ar, br] = e->coils[r];
                        const double y = (*gamma)(p, r);
                        add_at(g, ap, ar, y);
                        add_at(g, ap, br, -y);
                        add_at(g, bp, ar, -y);
                        add_at(g, bp, br, y);
                        zm(k + p, k + r) = y;
                    }
                    add_row(nxm, ap, k + p, -1.0);
                    add_row(nxm, bp, k + p, 1.0);
                    add_col(nr, k + p, ap, 1.0);
                    add_col(nr, k + p, bp, -1.0);
                    sigma[k + p] = 1.0;
                }
                k += coils;
            }
        } else if (const auto* e = std::get_if<VoltageSource>(&el)) {
            // The extra row states that the voltage from a to b equals the input, and the extra
            // column carries the source's current out of node a and into node b. Sources take
            // these rows in element order.
            const std::size_t r = nn + j;
            add_row(g, e->a, r, 1.0);
            add_col(g, r, e->a, 1.0);
            add_row(g, e->b, r, -1.0);
            add_col(g, r, e->b, -1.0);
            num(r, e->input) += 1.0;
            j += 1;
        } else if (const auto* e = std::get_if<CurrentSource>(&el)) {
            // A positive input pushes current into node a and draws it from node b.
            add_row(num, e->a, e->input, 1.0);
            add_row(num, e->b, e->input, -1.0);
        } else if (const auto* e = std::get_if<Triode>(&el)) {
            // Each port row of nvm reads one electrode's voltage minus the cathode's; the order
            // must match the device's port order, here grid then plate.
            add_col(nvm, t, e->grid, 1.0);
            add_col(nvm, t, e->cathode, -1.0);
            add_col(nvm, t + 1, e->plate, 1.0);
            add_col(nvm, t + 1, e->cathode, -1.0);
            t += 2;
        } else if (const auto* e = std::get_if<Pentode>(&el)) {
            add_col(nvm, t, e->grid, 1.0);
            add_col(nvm, t, e->cathode, -1.0);
            add_col(nvm, t + 1, e->screen, 1.0);
            add_col(nvm, t + 1, e->cathode, -1.0);
            add_col(nvm, t + 2, e->plate, 1.0);
            add_col(nvm, t + 2, e->cathode, -1.0);
            t += 3;
        } else if (const auto* e = std::get_if<Rectifier>(&el)) {
            add_col(nvm, t, e->a, 1.0);
            add_col(nvm, t, e->b, -1.0);
            t += 1;
        }
    }
    // Source rows get no leakage, so their voltage constraints stay exact.
    for (std::size_t i = 0; i < nn; ++i) g(i, i) += node_leakage;

    // Device currents flow in at the port's electrode and out at the cathode, so they load the
    // nodes with the negated transpose of the voltage readout.
    Mat ni = Mat::transpose(nvm);
    for (double& x : ni.data) x = -x;
    // Leakage does not cure every case: two voltage sources across the same nodes give identical
    // rows and still end here.
    std::optional<Mat> s = Mat::inverse(g);
    if (!s) return std::unexpected(std::string("a singular circuit (a node with no path?)"));
    const Mat c_x = Mat::mul(*s, nxm);
    const Mat c_u = Mat::mul(*s, num);
    const Mat c_i = Mat::mul(*s, ni);
    const Mat d = Mat::mul(nvm, c_x);
    const Mat e = Mat::mul(nvm, c_u);
    const Mat kk = Mat::mul(nvm, c_i);
    Mat w = Mat::mul(zm, nr);
    for (double& x : w.data) x *= 2.0;
    Mat a = Mat::mul(w, c_x);
    // sigma adds the part of each state that carries over directly, apart from what the node
    // voltages contribute.
    for (std::size_t q = 0; q < nx; ++q) a(q, q) += sigma[q];
    const Mat b = Mat::mul(w, c_u);
    const Mat c = Mat::mul(w, c_i);

    Mat o;
    if (dc) {
        o = Mat::eye(m_size);
    } else {
        o = Mat::zeros(netlist.outputs.size(), m_size);
        for (std::size_t row = 0; row < netlist.outputs.size(); ++row) {
            const OutSpec& spec = netlist.outputs[row].second;
            if (const auto* vo = std::get_if<Voltage>(&spec)) {
                add_col(o, row, vo->plus, 1.0);
                add_col(o, row, vo->minus, -1.0);
            } else {
                // The unknown counts current flowing from the plus node into the source; the minus
                // sign reports what the source delivers.
                o(row, nn + std::get<Current>(spec).source) = -1.0;
            }
        }
    }
    const Mat ox = Mat::mul(o, c_x);
    const Mat ou = Mat::mul(o, c_u);
    const Mat oi = Mat::mul(o, c_i);

    Block blk;
    blk.nx = nx;
    blk.nu = nu;
    blk.n = n;
    blk.nout = o.rows;
    // Widths are rounded up to whole groups of four: with nx = 3, nu = 1 and n = 2, pw is 4 and zw
    // is 8.
    blk.pw = round4(nx + nu);
    blk.zw = round4(nx + nu + n);
    blk.dmat = d.data;
    blk.emat = e.data;
    blk.kmat = kk.data;
    const std::size_t stride = round4(n);
    blk.kmat_cols.assign(stride * n, 0.0);
    // Column c starts at c·stride: with n = 3 the stride is 4, and row 2 of column 1 lands at
    // index 6.
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c) blk.kmat_cols[c * stride + r] = kk(r, c);
    blk.amat = a.data;
    blk.bmat = b.data;
    blk.cmat = c.data;
    blk.oxmat = ox.data;
    blk.oumat = ou.data;
    blk.oimat = oi.data;
    blk.devs = std::move(counts.devs);
    // Only the first two parts are asked for, so the null third is never dereferenced.
    const std::array<const Mat*, 3> prow{&d, &e, nullptr};
    blk.pmat = side_by_side(n, prow, 2, blk.pw);
    const std::array<const Mat*, 3> orow{&ox, &ou, &oi};
    blk.omat = side_by_side(blk.nout, orow, 3, blk.zw);
    const std::array<const Mat*, 3> srow{&a, &b, &c};
    blk.smat = side_by_side(nx, srow, 3, blk.zw);
    blk.z.assign(blk.zw, 0.0);
    blk.v.assign(n, 0.0);
    blk.v_prev.assign(n, 0.0);
    blk.outs.assign(blk.nout, 0.0);
    blk.p.assign(n, 0.0);
    blk.p_prev.assign(n, 0.0);
    blk.p_goal.assign(n, 0.0);
    blk.jac.assign(n * n, 0.0);
    blk.dev_jac.assign(3 * n, 0.0);
    blk.rhs.assign(n, 0.0);
    blk.newton_step.assign(n, 0.0);
    blk.k_currents.assign(n, 0.0);
    blk.x_next.assign(nx, 0.0);
    blk.x_scale.resize(nx);
    for (std::size_t q = 0; q < nx; ++q) blk.x_scale[q] = std::max(std::fabs(zm(q, q)), 1e-12);
    blk.x_sign = std::move(sigma);
    blk.lu.assign(n * n, 0.0);
    blk.piv.resize(n);
    for (std::size_t q = 0; q < n; ++q) blk.piv[q] = static_cast<unsigned>(q);
    blk.v_older.assign(n, 0.0);
    blk.v_reached.assign(n, 0.0);
    blk.cfg = orvik::circuit::cfg();
    return blk;
}

std::expected<Block, std::string> Block::compile(const Netlist& netlist, double dt, std::span<const double> inputs) {
    std::expected<Block, std::string> t = compile_with(netlist, dt, false);
    if (!t) return t;
    std::expected<Block, std::string> dc = compile_with(netlist, dt, true);
    if (!dc) return dc;
    if (inputs.size() != t->nu) korvane_base::fatal("Block::compile: the input count differs from the netlist's");

    // Must run before its outs and v are read below. The outputs of this form are y itself, which
    // is what start_states indexes by node.
    settle_by_source_stepping(*dc, inputs);

    start_states(netlist, dt, dc->outs, *t);
    t->set_inputs(inputs);
    // Both forms number their ports alike, so the port voltages carry over one to one.
    std::copy(dc->v.begin(), dc->v.end(), t->v.begin());
    std::copy(dc->v.begin(), dc->v.end(), t->v_prev.begin());
    // Needs the states and inputs already in z, since p is computed from them; the histories are
    // then filled with the settled values, so the first sample sees no jump.
    t->compute_p();
    std::copy(t->p.begin(), t->p.end(), t->p_prev.begin());
    std::copy(t->v.begin(), t->v.end(), t->v_older.begin());
    // compile_with leaves the kind at general; only the settled transient block may move to a fast
    // path.
    t->kind = nosmall() ? Kind::general : choose_kind(*t);
    return t;
}

}  // namespace orvik::circuit
