#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "orvik/circuit/block.hpp"
#include "support/alloc_counter.hpp"

namespace {

using orvik::circuit::Block;
using orvik::circuit::Netlist;

constexpr double dt48k = 1.0 / 48000.0;

Netlist parse(const std::string& text) {
    auto net = Netlist::parse(text, [](std::string_view) { return 0.0; });
    EXPECT_TRUE(net.has_value()) << (net ? "" : net.error());
    return net ? *net : Netlist{};
}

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

Block settled_stage() {
    auto b = Block::compile(parse(gain_stage), dt48k, std::vector<double>{250.0, 0.0});
    EXPECT_TRUE(b.has_value());
    return b ? *b : Block{};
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
    for (const unsigned kind : {2u, 0u}) {
        Block b = settled_stage();
        ASSERT_EQ(b.kind, 2u);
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
    Block fast = settled_stage();
    Block general = fast.clone();
    general.kind = 0;
    const std::vector<double> a = run_sine(fast, 0.5, 480);
    const std::vector<double> b = run_sine(general, 0.5, 480);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4) << "sample " << i;
}

TEST(BlockStep, SameInputGivesBitIdenticalOutput) {
    Block first = settled_stage();
    Block second = settled_stage();
    EXPECT_EQ(run_sine(first, 2.0, 480), run_sine(second, 2.0, 480));
}

TEST(BlockStep, PerSamplePathAllocatesNothing) {
    for (const unsigned kind : {2u, 0u}) {
        Block b = settled_stage();
        b.kind = kind;
        run_sine(b, 1.0, 10);
        korvane_test::CountAllocations count;
        for (int i = 0; i < 200; ++i) {
            const double u[] = {250.0, 20.0 * std::sin(0.13 * i)};
            b.set_inputs(u);
            b.step();
        }
        EXPECT_EQ(count.count(), 0u) << "kind " << kind;
    }
}

TEST(BlockStep, BlockWithoutDevicesOnlyUpdatesOutputsAndStates) {
    auto blk = Block::compile(parse("V vin in 0 in=sig\nR r1 in out 1k\nC c1 out 0 1u\nO vout out\n"), dt48k,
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

// Grid and plate driven by ideal sources: the ports see p = the inputs and K is nearly zero.
Block driven_triode(double grid, double plate) {
    auto blk = Block::compile_with(parse("V vg g 0 in=g\nV vp p 0 in=pv\nX t p g 0 12AX7\n"), dt48k, false);
    EXPECT_TRUE(blk.has_value());
    Block b = *blk;
    const double u[] = {grid, plate};
    b.set_inputs(u);
    return b;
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

}  // namespace
