/*
 * Times circuit simulation at three levels: the Jacobian solve alone, one sample step of a single
 * block, and one sample step of a circuit split into several. The string helpers assemble netlist
 * text, which run_block and run_split parse, compile and then step with a 1 kHz sine. Inputs are
 * matched by position, so each netlist declares the supply hv first and the signal sig second. A
 * netlist that fails to parse or compile skips its benchmark with the error text.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "korvane_base/splitmix.hpp"
#include "orvik/circuit/block.hpp"
#include "orvik/split/circuit.hpp"
#include "orvik/split/parts.hpp"

namespace {

using orvik::circuit::Block;
using orvik::circuit::Dev;
using orvik::circuit::Kind;
using orvik::circuit::Netlist;

// At this step a 1 kHz sine takes 96 samples per cycle.
constexpr double dt = 1.0 / 96000.0;
// Answers 0 for whatever name the parser asks about; the netlists here carry literal values.
constexpr double no_knob(std::string_view) { return 0.0; }

// ---- Jacobian solves --------------------------------------------------------------------------

void BM_JacobianSolve(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // Filled by hand instead of compiled from a netlist, so n can take each size from 1 to 16. The
    // arrays must agree with n: n * n for the matrices, 3 * n for dev_jac, n for the rest.
    Block b;
    b.n = n;
    b.kmat.resize(n * n);
    b.dev_jac.assign(3 * n, 0.0);
    b.jac.assign(n * n, 0.0);
    b.lu.assign(n * n, 0.0);
    b.piv.assign(n, 0);
    b.rhs.assign(n, 0.0);
    korvane_base::SplitMix64 rng(7);
    for (double& k : b.kmat) k = rng.uniform() - 0.5;
    for (std::size_t q = 0; q < n; ++q) {
        b.devs.push_back({Dev{orvik::tube::Rectifier{}}, q});
        // dev_jac holds three entries per port and only the first is set here; with n = 2 these
        // are entries 0 and 3, and the others stay 0.
        b.dev_jac[3 * q] = 0.5 + rng.uniform();
    }
    std::vector<double> rhs(n);
    for (double& r : rhs) r = rng.uniform();
    for (auto _ : state) {
        // Restores the same right-hand side before each solve, whatever the previous one left in
        // b.rhs. The copy is part of the measured time.
        std::copy(rhs.begin(), rhs.end(), b.rhs.begin());
        benchmark::DoNotOptimize(b.jacobian_solve());
        benchmark::DoNotOptimize(b.rhs.data());
    }
}
BENCHMARK(BM_JacobianSolve)->DenseRange(1, 16);

// ---- Per-sample steps -------------------------------------------------------------------------

std::string triode_stage(int i, const std::string& from) {
    // The number is appended to every part and node name except the shared supply b and ground 0,
    // so several stages fit in one netlist. The stage's output is its plate node, p0 for stage 0.
    const std::string s = std::to_string(i);
    return "C c" + s + " " + from + " g" + s + " 22n\nR rg" + s + " g" + s + " 0 1meg\nX t" + s + " p" + s + " g" +
           s + " k" + s + " 12AX7\nR rp" + s + " b p" + s + " 100k\nR rk" + s + " k" + s + " 0 1.5k\nC ck" + s +
           " k" + s + " 0 22u\n";
}

std::string pentode_stage(int i, const std::string& from) {
    // The added q keeps these names apart from a triode stage of the same number: pq0 and p0 can
    // stand in one netlist, as side_by_side(5, 1) needs.
    const std::string s = std::to_string(i);
    return "C cq" + s + " " + from + " gq" + s + " 100n\nR rgq" + s + " gq" + s + " 0 220k\nX o" + s + " pq" + s +
           " sq" + s + " gq" + s + " kq" + s + " EL34\nR rpq" + s + " b pq" + s + " 2k\nR rsq" + s + " b sq" + s +
           " 1k\nR rkq" + s + " kq" + s + " 0 200\nC ckq" + s + " kq" + s + " 0 100u\n";
}

// A cascade of triode stages; inputs hv then sig.
std::string chain(int triodes) {
    std::string text = "V vb b 0 in=hv\nV vin in 0 in=sig\n";
    std::string from = "in";
    for (int i = 0; i < triodes; ++i) {
        text += triode_stage(i, from);
        // The next stage's coupling capacitor hangs on this plate. For two triodes the signal goes
        // in, p0, p1, and p1 is the output.
        from = "p" + std::to_string(i);
    }
    return text + "O out " + from + "\n";
}

// Stages side by side on one input and one supply: a general block whose port count grows
// without the stiffness of a long cascade.
std::string side_by_side(int triodes, int pentodes) {
    std::string text = "V vb b 0 in=hv\nV vin in 0 in=sig\n";
    for (int i = 0; i < triodes; ++i) text += triode_stage(i, "in");
    for (int i = 0; i < pentodes; ++i) text += pentode_stage(i, "in");
    // Only the first stage is read out, a pentode if there is one, so at least one count must be
    // above zero.
    return text + "O out " + (pentodes > 0 ? "pq0" : "p0") + "\n";
}

// The 1meg resistor ties sig to the reservoir node, so this circuit takes the same two inputs as
// the others and run_block can drive it unchanged.
const std::string rectifier_supply =
    "V vm m 0 in=hv\nV vin in 0 in=sig\nD d1 m r k=1e-3\nC c1 r 0 47u\nR rl r 0 10k\nR rin in r 1meg\nO out r\n";

void run_block(benchmark::State& state, const std::string& text, double amplitude, orvik::circuit::Kind kind_expected) {
    auto net = Netlist::parse(text, no_knob);
    if (!net) {
        state.SkipWithError(net.error().c_str());
        return;
    }
    // These are hv and sig at the first sample too, where the sine is still 0, so stepping begins
    // from the inputs the block was compiled with.
    auto blk = Block::compile(*net, dt, std::vector<double>{250.0, 0.0});
    if (!blk) {
        state.SkipWithError(blk.error().c_str());
        return;
    }
    Block b = *blk;
    // The kinds are timed separately, so a netlist that compiled to another kind would report its
    // time under the wrong benchmark name.
    if (b.kind != kind_expected) {
        state.SkipWithError("unexpected block kind");
        return;
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        // The sine is computed inside the timed loop, so its cost is included in every step time.
        const double u[] = {250.0, amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * dt * static_cast<double>(i++))};
        b.set_inputs(u);
        b.step();
        benchmark::DoNotOptimize(b.outs.data());
    }
    state.counters["ports"] = static_cast<double>(b.n);
    state.counters["fails"] = static_cast<double>(b.n_fail);
}

void BM_StepRectifier(benchmark::State& s) { run_block(s, rectifier_supply, 10.0, Kind::rectifier); }
void BM_StepOneTriode(benchmark::State& s) { run_block(s, chain(1), 0.5, Kind::triode); }
void BM_StepTwoTriodes(benchmark::State& s) { run_block(s, chain(2), 0.05, Kind::two_triodes); }
// Each triode brings two ports and each pentode three: 3 * 2 = 6 here, 3 * 3 = 9 and 5 * 2 + 3 =
// 13 below.
void BM_StepSixPorts(benchmark::State& s) { run_block(s, side_by_side(3, 0), 0.5, Kind::general); }
void BM_StepNinePorts(benchmark::State& s) { run_block(s, side_by_side(0, 3), 5.0, Kind::general); }
void BM_StepThirteenPorts(benchmark::State& s) { run_block(s, side_by_side(5, 1), 0.5, Kind::general); }
BENCHMARK(BM_StepRectifier);
BENCHMARK(BM_StepOneTriode);
BENCHMARK(BM_StepTwoTriodes);
BENCHMARK(BM_StepSixPorts);
BENCHMARK(BM_StepNinePorts);
BENCHMARK(BM_StepThirteenPorts);

// A split circuit stepped sample by sample; range(0) 1 runs it phase by phase, 0 block by block.
void run_split(benchmark::State& state, const std::string& text, double amplitude) {
    auto parts = orvik::split::Parts::parse(text, no_knob);
    if (!parts) {
        state.SkipWithError(parts.error().c_str());
        return;
    }
    auto circuit = parts->compile(dt, std::vector<double>{250.0, 0.0});
    if (!circuit) {
        state.SkipWithError(circuit.error().c_str());
        return;
    }
    orvik::split::Circuit c = *circuit;
    c.phased = state.range(0) != 0;
    std::int64_t i = 0;
    for (auto _ : state) {
        // Only sig changes from sample to sample; inputs[0], the supply, is left as compile set
        // it. The call sequence is the same for both values of phased: begin, phases 0 to 3 in
        // order, then end.
        c.inputs[1] = amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * dt * static_cast<double>(i++));
        c.begin();
        for (unsigned k = 0; k < 4; ++k) c.phase(k);
        c.end();
        benchmark::DoNotOptimize(c.outputs.data());
    }
    state.counters["blocks"] = static_cast<double>(c.blocks.size());
}

void BM_StepSplitTwoStages(benchmark::State& state) {
    // The second stage is written out because its grid is node y, on the far side of the T line,
    // while triode_stage would put its own coupling capacitor before the grid.
    run_split(state,
              "V vb b 0 in=hv\nV vin in 0 in=sig\n" + triode_stage(0, "in") +
                  "C cx p0 x 22n\nT t1 x y z=100k\nR ry y 0 470k\n"
                  "X t1 p1 y k1 12AX7\nR rp1 b p1 100k\nR rk1 k1 0 1.5k\nC ck1 k1 0 22u\nO out p1\n",
              0.05);
}
BENCHMARK(BM_StepSplitTwoStages)->ArgName("phased")->Arg(0)->Arg(1);

// A rectifier supply cut from the triode stage it feeds: a rectifier block and a triode block.
void BM_StepSplitWithRectifier(benchmark::State& state) {
    // Here hv feeds the diode instead of b. The stage still finds its supply under the name b,
    // because the T line joins the reservoir r to that node.
    run_split(state,
              "V vm m 0 in=hv\nV vin in 0 in=sig\nD d1 m r k=1e-3\nC c1 r 0 47u\nR rl r 0 10k\n"
              "T t2 r b z=100\nC cb b 0 22u\n" + triode_stage(0, "in") + "O out p0\n",
              0.5);
}
BENCHMARK(BM_StepSplitWithRectifier)->ArgName("phased")->Arg(0)->Arg(1);

}  // namespace
