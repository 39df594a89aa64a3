#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "circuits.hpp"
#include "orvik/circuit/block.hpp"
#include "support/alloc_counter.hpp"

namespace {

using orvik::circuit::Block;
using orvik::circuit::Kind;
using orvik_test::driven_triode;
using orvik_test::dt48k;
using orvik_test::parse_netlist;

// A 12AX7 common-cathode stage with a bypassed cathode; inputs hv then sig.
const std::string gain_stage =
    "V vb b 0 in=hv\n"
    "V vin in 0 in=sig\n"
    "C cin in g 22n\n"
    "R rg g 0 1meg\n"
    "X t p g k 12AX7\n"
    "R rp b p 100k\n"
    "R rk k 0 1.5k\n"
    "C ck k 0 22u\n"
    "O out p\n";

// A second stage after the first: two triodes in one block.
const std::string two_stages = gain_stage +
                               "C c2 p g2 22n\n"
                               "R rg2 g2 0 470k\n"
                               "X t2 p2 g2 k2 12AX7\n"
                               "R rp2 b p2 100k\n"
                               "R rk2 k2 0 1.5k\n"
                               "C ck2 k2 0 22u\n"
                               "O out2 p2\n";

// A half-wave rectifier driven by the signal into a smoothed load; inputs hv (idle) then sig.
const std::string half_wave =
    "V vb b 0 in=hv\n"
    "R rb b 0 1k\n"
    "V vin in 0 in=sig\n"
    "D d1 in r k=1e-3\n"
    "C c1 r 0 1u\n"
    "R rl r 0 10k\n"
    "O out r\n";

Block settled(const std::string& text) {
    auto b = Block::compile(parse_netlist(text), dt48k, std::vector<double>{250.0, 0.0});
    EXPECT_TRUE(b.has_value());
    return b ? *b : Block{};
}

Block settled_stage() { return settled(gain_stage); }

// Each fast path with its circuit and a signal that drives it well into its nonlinearity.
struct FastCase {
    std::string text;
    Kind kind;
    double amplitude;
    double tolerance;  // volts between the fast path and the general solve
};

std::vector<FastCase> fast_cases() {
    return {{gain_stage, Kind::triode, 0.5, 1e-4}, {two_stages, Kind::two_triodes, 0.05, 1e-3}, {half_wave, Kind::rectifier, 10.0, 1e-4}};
}

// Runs a 1 kHz sine of the given amplitude through the stage and returns the output.
std::vector<double> run_sine(Block& b, double amplitude, int samples) {
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const double u[] = {250.0, amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * i * dt48k)};
        b.set_inputs(u);
        b.step();
        out.push_back(b.outs[0]);
    }
    return out;
}

TEST(BlockStep, GainStageConvergesOnEverySampleOfASine) {
    for (const Kind kind : {Kind::triode, Kind::general}) {
        Block b = settled_stage();
        ASSERT_EQ(b.kind, Kind::triode);
        b.kind = kind;
        const std::vector<double> out = run_sine(b, 1.0, 960);
        double lo = out[0], hi = out[0];
        for (double x : out) {
            ASSERT_TRUE(std::isfinite(x));
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        EXPECT_EQ(b.n_fail, 0u) << "kind " << kind;
        EXPECT_GT(hi - lo, 40.0) << "kind " << kind;  // a gain of several tens
        EXPECT_LT(hi - lo, 250.0) << "kind " << kind;
    }
}

TEST(BlockStep, FastAndGeneralPathsAgree) {
    for (const FastCase& c : fast_cases()) {
        Block fast = settled(c.text);
        ASSERT_EQ(fast.kind, c.kind);
        Block general = fast.clone();
        general.kind = Kind::general;
        const std::vector<double> a = run_sine(fast, c.amplitude, 480);
        const std::vector<double> b = run_sine(general, c.amplitude, 480);
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], c.tolerance) << c.kind << " sample " << i;
        EXPECT_EQ(fast.n_fail, 0u) << c.kind;
    }
}

TEST(BlockStep, FastPathPredictions) {
    for (const FastCase& c : fast_cases()) {
        Block b = settled(c.text);
        ASSERT_EQ(b.kind, c.kind);
        const std::size_t n = b.n;
        // Without kept factors: linear extrapolation from the last two solutions.
        for (std::size_t q = 0; q < n; ++q) {
            b.v[q] = 10.0 + static_cast<double>(q);
            b.v_older[q] = 7.0 + static_cast<double>(q);
        }
        std::vector<double> before = b.v;
        b.phase(0);
        for (std::size_t q = 0; q < n; ++q) EXPECT_EQ(b.v[q], 13.0 + static_cast<double>(q)) << c.kind;
        EXPECT_EQ(b.v_prev, before) << c.kind;
        EXPECT_EQ(b.v_older, before) << c.kind;

        // With kept identity factors the change of p moves v, each port by at most 600 V.
        b.lu_valid = true;
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t q = 0; q < n; ++q) b.lu[r * n + q] = r == q ? 1.0 : 0.0;
        for (std::size_t q = 0; q < n; ++q) b.piv[q] = static_cast<unsigned>(q);
        b.compute_p();
        b.p_prev = b.p;
        b.p_prev[0] += 1000.0;
        if (n > 1) b.p_prev[1] -= 5.0;
        before = b.v;
        b.phase(0);
        EXPECT_EQ(b.v[0], before[0] + 600.0) << c.kind;
        if (n > 1) {
            EXPECT_NEAR(b.v[1], before[1] - 5.0, 1e-9) << c.kind;
        }
        for (std::size_t q = 2; q < n; ++q) EXPECT_NEAR(b.v[q], before[q], 1e-9) << c.kind;
        EXPECT_EQ(b.v_prev, before) << c.kind;
        EXPECT_EQ(b.v_older, before) << c.kind;
    }
}

TEST(BlockStep, SameInputGivesBitIdenticalOutput) {
    Block first = settled_stage();
    Block second = settled_stage();
    EXPECT_EQ(run_sine(first, 2.0, 480), run_sine(second, 2.0, 480));
}

TEST(BlockStep, PerSamplePathAllocatesNothing) {
    for (const Kind kind : {Kind::triode, Kind::general}) {
        Block b = settled_stage();
        b.kind = kind;
        run_sine(b, 1.0, 10);
        korvane_test::CountAllocations count;
        for (int i = 0; i < 200; ++i) {
            const double u[] = {250.0, 20.0 * std::sin(0.13 * i)};
            b.set_inputs(u);
            b.step();
        }
        EXPECT_EQ(count.tally(), korvane_test::Tally{}) << "kind " << kind;
    }
}

TEST(BlockStep, BlockWithoutDevicesOnlyUpdatesOutputsAndStates) {
    auto blk = Block::compile(parse_netlist("V vin in 0 in=sig\nR r1 in out 1k\nC c1 out 0 1u\nO vout out\n"), dt48k,
                              std::vector<double>{0.0});
    ASSERT_TRUE(blk.has_value());
    Block b = *blk;
    const double one[] = {1.0};
    b.set_inputs(one);
    for (unsigned k = 0; k < 3; ++k) b.phase(k);
    EXPECT_EQ(b.z[0], 0.0);
    b.phase(3);
    EXPECT_NEAR(b.outs[0], b.oumat[0], 1e-15);  // the state was zero for this sample's output
    EXPECT_NEAR(b.z[0], b.bmat[0], 1e-15);
}

TEST(BlockStep, GridGuess) {
    struct Case {
        double predicted, p, expect;
    };
    const Case cases[] = {{2.0, 0.5, 0.5}, {2.0, 3.0, 1.0}, {-1.0, 0.5, -1.0}, {-1.0, 3.0, 1.0}, {1.0, -4.0, 1.0}};
    for (const Case& c : cases) {
        Block b = driven_triode(c.p, 100.0);
        b.cfg.grid_guess = true;
        b.v = {c.predicted, 100.0};
        b.v_prev = b.v;
        b.gen_guess();
        EXPECT_NEAR(b.v[0], c.expect, 1e-9) << c.predicted << " " << c.p;
    }
}

TEST(BlockStep, FactorPredictionIsClampedLinearIsNot) {
    Block b = driven_triode(-5.0, 100.0);
    b.lu_valid = true;
    b.lu = {1.0, 0.0, 0.0, 1.0};
    b.compute_p();
    b.p_prev = {b.p[0] + 1000.0, b.p[1] - 5.0};
    b.v = {0.0, 0.0};
    b.gen_guess();
    EXPECT_EQ(b.v[0], 600.0);
    EXPECT_NEAR(b.v[1], -5.0, 1e-9);

    Block lin = driven_triode(-5.0, 100.0);
    lin.v = {1000.0, 0.0};
    lin.v_prev = {0.0, 0.0};
    lin.gen_guess();
    EXPECT_EQ(lin.v[0], 2000.0);
    EXPECT_EQ(lin.v_prev[0], 1000.0);
}

TEST(BlockStep, LinePredictionSwitchAffectsGeneralBlocksOnly) {
    Block general = driven_triode(-5.0, 100.0);
    general.cfg.predict_by_jacobian = false;
    general.lu_valid = true;
    general.lu = {1.0, 0.0, 0.0, 1.0};
    general.compute_p();
    general.p_prev = {general.p[0] + 1.0, general.p[1]};
    general.v = {3.0, 7.0};
    general.v_prev = {1.0, 7.0};
    general.gen_guess();
    EXPECT_EQ(general.v[0], 5.0);  // 2·3 - 1

    Block fast = settled_stage();
    fast.cfg.predict_by_jacobian = false;
    fast.lu_valid = true;
    fast.lu = {1.0, 0.0, 0.0, 1.0};
    fast.piv = {0, 1};
    const double before = fast.v[0];
    fast.v_older[0] = before - 10.0;  // the linear guess would move it by +10
    fast.p_prev[0] = fast.p[0] + 1.0;
    fast.small_guess<2>();
    EXPECT_NEAR(fast.v[0], before + 1.0, 1e-9);
}

// Moves v so that the first port's residual is `f` after the device sweep of phase 1.
void set_residual(Block& b, double f) {
    const double* cur = b.z.data() + b.nx + b.nu;
    for (std::size_t r = 0; r < b.n; ++r) {
        double s = 0.0;
        for (std::size_t c = 0; c < b.n; ++c) s += b.kmat[r * b.n + c] * cur[c];
        b.v[r] = (b.p[r] + s) - (r == 0 ? f : 0.0);
    }
}

TEST(BlockStep, FastPathAcceptsResidualsBelowTwoMicrovolts) {
    for (const auto& [f, accepted] : {std::pair{1.9e-6, true}, std::pair{2.1e-6, false}}) {
        Block b = settled_stage();
        b.phase(0);
        b.phase(1);
        set_residual(b, f);
        const std::vector<double> v = b.v;
        b.phase(2);
        EXPECT_EQ(!b.lu_valid, accepted) << f;
        if (accepted) {
            EXPECT_EQ(b.v, v);
        }
    }
}

// The largest port-equation residual at v with the port currents the block holds.
double held_residual(const Block& b) {
    const double* cur = b.z.data() + b.nx + b.nu;
    double worst = 0.0;
    for (std::size_t r = 0; r < b.n; ++r) {
        double s = 0.0;
        for (std::size_t c = 0; c < b.n; ++c) s += b.kmat[r * b.n + c] * cur[c];
        worst = std::max(worst, std::fabs(b.p[r] + s - b.v[r]));
    }
    return worst;
}

// A prediction within the tolerance is not left where it is when factors are kept: one step on
// them, with the currents moved along their derivatives, leaves no residual to first order, and
// costs no device sweep, factorisation or iteration.
TEST(BlockStep, AnAcceptedPredictionTakesOneStepOnTheKeptFactors) {
    Block b = settled_stage();
    b.phase(0);
    b.phase(1);
    set_residual(b, 1.9e-6);
    ASSERT_NEAR(held_residual(b), 1.9e-6, 1e-12);
    ASSERT_TRUE(b.jacobian_solve());  // the factors at this very point
    b.lu_valid = true;
    const auto iter = b.n_iter, jac = b.n_jac, dev = b.n_dev;
    const std::vector<double> v = b.v;
    b.phase(2);
    EXPECT_NE(b.v, v);
    EXPECT_LT(held_residual(b), 1e-11);
    EXPECT_EQ(b.n_iter, iter);
    EXPECT_EQ(b.n_jac, jac);
    EXPECT_EQ(b.n_dev, dev);
}

TEST(BlockStep, FastPathStepOfExactlyStepDoneHandsOver) {
    Block base = settled_stage();
    base.phase(0);
    base.v[1] += 0.5;
    base.phase(1);
    Block probe = base.clone();
    probe.cfg.step_done = 1e9;
    probe.phase(2);
    double m = 0.0;
    for (double d : probe.rhs) m = std::max(m, std::fabs(d));
    ASSERT_GT(m, 0.0);
    struct Case {
        double step_done;
        bool handed_over;  // the full solve counts its iterations in n_iter
    };
    for (const Case& c : {Case{m, true}, Case{std::nextafter(m, 1e300), false}}) {
        Block b = base.clone();
        b.cfg.step_done = c.step_done;
        b.phase(2);
        EXPECT_EQ(b.n_iter > 0, c.handed_over) << c.step_done;
    }
}

// A fast-path step too large to finish on is the full solve's first iteration: the handed-over
// sample ends where the general solve from the same prediction ends, with no Newton step, device
// sweep or factorisation more.
TEST(BlockStep, HandOverContinuesFromTheFastPathsStep) {
    for (const double shift : {30.0, -80.0}) {
        Block fast = settled_stage();
        fast.phase(0);
        fast.v[1] += shift;
        Block general = fast.clone();
        general.kind = Kind::general;
        for (Block* b : {&fast, &general}) {
            b->phase(1);
            b->phase(2);
        }
        ASSERT_GT(general.n_iter, 1u) << shift;
        EXPECT_EQ(fast.n_iter, general.n_iter) << shift;
        EXPECT_EQ(fast.n_dev, general.n_dev) << shift;
        EXPECT_EQ(fast.n_jac, general.n_jac) << shift;
        for (std::size_t q = 0; q < fast.n; ++q) EXPECT_NEAR(fast.v[q], general.v[q], 1e-9) << shift;
    }
}

TEST(BlockStepDeathTest, FastPathOfTheWrongSizeStops) {
    for (const Kind kind : {Kind::rectifier, Kind::two_triodes}) {
        Block b = settled_stage();
        b.kind = kind;
        EXPECT_DEATH(b.step(), "the port count does not match the block's kind") << kind;
    }
    Block b = settled_stage();
    EXPECT_DEATH(b.phase(4), "Block::phase: a phase or kind out of range");
}

}  // namespace
