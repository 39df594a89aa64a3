#include <algorithm>
#include <vector>

#include "korvane_base/fatal.hpp"
#include "orvik/circuit/settle.hpp"

namespace orvik::circuit {
namespace {

// The sources rise to their values in this many equal steps, each Newton solve starting from
// the previous step's solution; a valve circuit switched on at full supply often fails to
// converge from zero.
constexpr unsigned source_steps = 20;
constexpr unsigned settle_budget = 60;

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

}  // namespace orvik::circuit
