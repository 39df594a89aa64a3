#include <algorithm>
#include <type_traits>
#include <vector>

#include "korvane_base/fatal.hpp"
#include "orvik/circuit/settle.hpp"
#include "orvik/env_text.hpp"

namespace orvik::circuit {
namespace {

// The sources rise to their values in this many equal steps, each Newton solve starting from
// the previous step's solution; a valve circuit switched on at full supply often fails to
// converge from zero.
constexpr unsigned source_steps = 20;
constexpr unsigned settle_budget = 60;
// The direct-current form stands an inductor or coil in as this resistance.
constexpr double dc_inductor_r = 0.001;

double node_value(const std::vector<double>& y, NodeRef node) { return node ? y[*node] : 0.0; }

// Initial companion-model states from the operating point's node voltages y.
void start_states(const Netlist& netlist, double dt, const std::vector<double>& y, Block& t) {
    std::size_t k = 0;
    const auto put = [&](double x) {
        if (k >= t.nx) korvane_base::fatal("index out of range");
        t.z[k++] = x;
    };
    for (const El& el : netlist.els) {
        if (const auto* c = std::get_if<Capacitor>(&el)) {
            put((node_value(y, c->a) - node_value(y, c->b)) * 2.0 * c->c / dt);
        } else if (const auto* l = std::get_if<Inductor>(&el)) {
            put((node_value(y, l->a) - node_value(y, l->b)) / dc_inductor_r);
        } else if (const auto* tr = std::get_if<Transformer>(&el)) {
            for (const auto& [a, b] : tr->coils) put((node_value(y, a) - node_value(y, b)) / dc_inductor_r);
        }
    }
    if (k != t.nx) korvane_base::fatal("index out of range");
}

bool nosmall() {
    // Any text counts, even an empty one.
    return env_text("ORVIK_NOSMALL").has_value();
}

unsigned choose_kind(const Block& t) {
    bool all_triodes = !t.devs.empty();
    for (const DevAt& d : t.devs) all_triodes = all_triodes && std::holds_alternative<tube::Triode>(d.dev);
    if (all_triodes && (t.n == 2 || t.n == 4)) return static_cast<unsigned>(t.n);
    if (t.n == 1 && t.devs.size() == 1 && std::holds_alternative<tube::Rectifier>(t.devs[0].dev)) return 1;
    return 0;
}

}  // namespace

void settle_by_source_stepping(Block& dc, std::span<const double> inputs) {
    if (inputs.size() != dc.nu)
        korvane_base::fatal("settle_by_source_stepping: the input count differs from the block's");
    std::vector<double> w(dc.n, 0.0);
    std::vector<double> scaled(dc.nu, 0.0);
    for (unsigned s = 1; s <= source_steps; ++s) {
        if (dc.nu > 0) {
            const double frac = static_cast<double>(s) / static_cast<double>(source_steps);
            for (std::size_t i = 0; i < dc.nu; ++i) scaled[i] = inputs[i] * frac;
            dc.set_inputs(scaled);
        }
        std::copy(w.begin(), w.end(), dc.v.begin());
        std::copy(w.begin(), w.end(), dc.v_prev.begin());
        dc.compute_p();
        if (!dc.newton(settle_budget)) dc.n_fail += 1;
        std::copy(dc.v.begin(), dc.v.end(), w.begin());
    }
    dc.step_outputs();
}

std::expected<Block, std::string> Block::compile(const Netlist& netlist, double dt, std::span<const double> inputs) {
    std::expected<Block, std::string> t = compile_with(netlist, dt, false);
    if (!t) return t;
    std::expected<Block, std::string> dc = compile_with(netlist, dt, true);
    if (!dc) return dc;
    if (inputs.size() != t->nu) korvane_base::fatal("Block::compile: the input count differs from the netlist's");

    settle_by_source_stepping(*dc, inputs);

    start_states(netlist, dt, dc->outs, *t);
    t->set_inputs(inputs);
    std::copy(dc->v.begin(), dc->v.end(), t->v.begin());
    std::copy(dc->v.begin(), dc->v.end(), t->v_prev.begin());
    t->compute_p();
    std::copy(t->p.begin(), t->p.end(), t->p_prev.begin());
    std::copy(t->v.begin(), t->v.end(), t->v_older.begin());
    t->kind = nosmall() ? 0 : choose_kind(*t);
    return t;
}

}  // namespace orvik::circuit
