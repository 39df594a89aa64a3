#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "circuits.hpp"
#include "orvik/circuit/block.hpp"
#include "support/alloc_counter.hpp"

namespace {

using orvik::circuit::Block;
using orvik_test::dt48k;
using orvik_test::parse_netlist;

// The driven triode with p computed and v placed. Far below cut-off (grid < -2 V, plate <= 0)
// the valve is linear.
Block driven_triode(double grid, double plate, double v_grid, double v_plate) {
    Block b = orvik_test::driven_triode(grid, plate);
    b.compute_p();
    b.v = {v_grid, v_plate};
    b.v_prev = b.v;
    return b;
}

// n rectifiers, each fed from its own source through 1 kΩ: a general block of n ports.
std::string rectifiers(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string s = std::to_string(i);
        text += "V v" + s + " a" + s + " 0 in=u" + s + "\nD d" + s + " a" + s + " c" + s + " k=1e-3\nR r" + s +
                " c" + s + " 0 1k\n";
    }
    return text;
}

TEST(Newton, ResidualBelowTwoMicrovoltsOnEntryIsSolved) {
    Block b = driven_triode(-10.0, -50.0, -10.0, -50.0);
    EXPECT_TRUE(b.newton_from(1e-7, 0.0, 10));
    EXPECT_EQ(b.n_iter, 1u);
    EXPECT_EQ(b.n_jac, 0u);
}

TEST(Newton, ZeroBudgetJudgesTheGivenResidual) {
    for (const auto& [r, solved] : {std::pair{2e-6, false}, std::pair{1.9e-6, true}}) {
        Block b = driven_triode(-10.0, -50.0, -10.0, -50.0);
        EXPECT_EQ(b.newton_from(r, 1.0, 0), solved) << r;
        EXPECT_EQ(b.n_iter, 0u);
    }
}

TEST(Newton, StepLimitsScaleTheWholeStep) {
    struct Case {
        double p_grid, p_plate, v_grid, v_plate;
        double grid_limit;
        double step_grid, step_plate;  // the step taken
        std::uint64_t sweeps;          // residuals evaluated: the entry one plus the line search
    };
    const Case cases[] = {
        // A 1000 V grid step against grid_step 600 scales everything by 0.6; no early finish.
        {-1000.0, -100.0, 0.0, 0.0, 0.0, -600.0, -60.0, 2},
        // Grid limit 0.5: from -3 V a +4 V step stops at 0.5 V; the plate is untouched.
        {1.0, -50.0, -3.0, -50.0, 0.5, 3.5, 0.0, 2},
        // A limited step goes through the line search even when it is small.
        {0.5, -50.0, -0.3, -50.0, 0.3, 0.6, 0.0, 2},
        // A small unlimited step finishes at once without a new sweep.
        {-9.5, -50.0, -10.0, -50.0, 0.0, 0.5, 0.0, 1},
    };
    for (const Case& c : cases) {
        Block b = driven_triode(c.p_grid, c.p_plate, c.v_grid, c.v_plate);
        b.cfg.grid_limit = c.grid_limit;
        const auto [r, s] = b.residual();
        b.newton_from(r, s, 1);
        EXPECT_NEAR(b.newton_step[0], c.step_grid, 1e-6) << c.p_grid;
        EXPECT_NEAR(b.newton_step[1], c.step_plate, 1e-6) << c.p_grid;
        EXPECT_EQ(b.n_dev, c.sweeps) << c.p_grid;
    }
}

TEST(Newton, StepOfExactlyStepDoneIsNotFinishedEarly) {
    Block base = driven_triode(-9.5, -50.0, -10.0, -50.0);
    const auto [r, s] = base.residual();
    Block probe = base.clone();
    ASSERT_TRUE(probe.jacobian_solve());
    const double m = std::max(std::fabs(probe.rhs[0]), std::fabs(probe.rhs[1]));
    for (const auto& [done, sweeps] : {std::pair{m, 2u}, std::pair{std::nextafter(m, 1e300), 1u}}) {
        Block b = base.clone();
        b.cfg.step_done = done;
        b.newton_from(r, s, 1);
        EXPECT_EQ(b.n_dev, sweeps) << done;
    }
}

TEST(Newton, LineSearchHalvesTenTimesThenTakesTheLastPoint) {
    // At the solution, a right-hand side pointing away: no trial point improves.
    Block b = driven_triode(-10.0, -50.0, -10.0, -50.0);
    b.residual();
    b.rhs = {0.0, -100.0};
    EXPECT_FALSE(b.newton_from(2e-6, 0.0, 1));
    EXPECT_EQ(b.n_dev, 1u + 11u);
    EXPECT_NEAR(b.v[1], -50.0 + 100.0 / 1024.0, 1e-6);
}

TEST(Newton, FallbackRetriesThenContinues) {
    struct Case {
        unsigned cont_steps, cont_budget;
        double step_limit;
        std::uint64_t fails;
    };
    // The ports are driven by sources (v = p) and must move 20 V from the previous sample's
    // solution, which the cold solve (10 iterations) and the retry (12) cannot cover in steps
    // of at most 1 V. Two equal continuation steps of three iterations cannot either; steps
    // halved to 2.5 V can. Steps of a millivolt never get there: the sample fails. Without
    // continuation steps the sample keeps the previous solution and counts no failure.
    const Case cases[] = {{2, 3, 1.0, 0}, {2, 3, 1e-3, 1}, {4, 8, 1e-3, 1}, {0, 8, 1e-3, 0}};
    for (const Case& c : cases) {
        Block b = driven_triode(-120.0, -120.0, -100.0, -100.0);
        b.p_prev = {-100.0, -100.0};
        b.cfg.step_max = c.step_limit;
        b.cfg.grid_step = c.step_limit;
        b.cfg.cont_steps = c.cont_steps;
        b.cfg.cont_budget = c.cont_budget;
        b.solve_general_cold();
        const std::string what = std::to_string(c.cont_steps) + "," + std::to_string(c.cont_budget) + " steps of " +
                                 std::to_string(c.step_limit);
        EXPECT_EQ(b.n_fail, c.fails) << what;
        EXPECT_EQ(b.n_fallback, 1u) << what;
        EXPECT_EQ(b.n_cont, 1u) << what;
        if (c.cont_steps == 0) {
            EXPECT_EQ(b.n_iter, 10u + 12u) << what;
            EXPECT_EQ(b.v, b.v_prev) << what;
        } else if (c.fails == 0) {
            EXPECT_NEAR(b.v[0], -120.0, 1e-9) << what;
            EXPECT_NEAR(b.v[1], -120.0, 1e-9) << what;
        } else {
            EXPECT_GT(b.n_iter, 10u + 12u + c.cont_steps * c.cont_budget) << what;
        }
    }
}

TEST(Newton, ChordStepsOnlyForEightToTwelvePorts) {
    struct Case {
        std::size_t ports;
        bool chords, kept;
    };
    for (const Case& c : {Case{7, false, true}, Case{9, true, true}, Case{13, false, false}}) {
        std::vector<double> u(c.ports, 5.0);
        auto blk = Block::compile(parse_netlist(rectifiers(c.ports)), dt48k, u);
        ASSERT_TRUE(blk.has_value());
        Block b = *blk;
        ASSERT_EQ(b.kind, orvik::circuit::Kind::general);
        for (int i = 0; i < 200; ++i) {
            for (std::size_t q = 0; q < c.ports; ++q) u[q] = 5.0 + 3.0 * std::sin(0.05 * i + 0.3 * q);
            b.set_inputs(u);
            b.step();
        }
        EXPECT_EQ(b.n_chord > 0, c.chords) << c.ports;
        EXPECT_EQ(b.lu_valid, c.kept) << c.ports;
        EXPECT_EQ(b.n_fail, 0u);
    }
}

// A block whose solves all fail, for the diagnostics.
Block failing_block(std::size_t ports) {
    std::vector<double> u(ports, -20.0);
    auto blk = Block::compile(parse_netlist(rectifiers(ports)), dt48k, u);
    EXPECT_TRUE(blk.has_value());
    Block b = *blk;
    b.cfg.step_max = 1e-6;
    b.cfg.grid_step = 1e-6;
    return b;
}

void fail_samples(Block& b, int samples) {
    std::vector<double> u(b.nu);
    for (int i = 0; i < samples; ++i) {
        for (std::size_t q = 0; q < b.nu; ++q) u[q] = (i % 2 == 0) ? 40.0 : -40.0;
        b.set_inputs(u);
        b.step();
    }
}

TEST(NewtonDeathTest, DebugDumpsTheFirstThreeFailures) {
    EXPECT_EXIT(
        {
            char path[] = "/tmp/orvik-dump-XXXXXX";
            const int fd = mkstemp(path);
            dup2(fd, 2);
            Block b = failing_block(2);
            b.cfg.debug = true;
            fail_samples(b, 6);
            std::FILE* f = std::fopen(path, "r");
            std::string text;
            for (int ch; (ch = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(ch));
            std::remove(path);
            int dumps = 0;
            for (std::size_t at = text.find("newton failed\n v ["); at != std::string::npos;
                 at = text.find("newton failed\n v [", at + 1))
                ++dumps;
            const bool shaped = text.find("\n i [") != std::string::npos && text.find("\n p [") != std::string::npos;
            std::exit(b.n_fail >= 4 && shaped ? dumps : 100);
        },
        testing::ExitedWithCode(3), "");
}

TEST(NewtonDeathTest, TraceFollowsLargeBlocksInTheirFirstFallbacks) {
    EXPECT_EXIT(
        {
            Block b = failing_block(10);
            b.cfg.trace = true;
            fail_samples(b, 1);
            std::exit(0);
        },
        testing::ExitedWithCode(0), " newton from \\[.*\n  worst [0-9.]+e[-+][0-9]+ v \\[");
}

TEST(NewtonDeathTest, DiagnosticsAllocateNothing) {
    EXPECT_EXIT(
        {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            Block b = failing_block(10);
            b.cfg.debug = true;
            b.cfg.trace = true;
            std::vector<double> u(b.nu);
            std::size_t allocations = 0;
            {
                korvane_test::CountAllocations count;
                for (int i = 0; i < 4; ++i) {
                    for (double& x : u) x = (i % 2 == 0) ? 40.0 : -40.0;
                    b.set_inputs(u);
                    b.step();
                }
                allocations = count.tally().allocations + count.tally().frees + count.tally().locks;
            }
            // Both diagnostics must have run: the trace in the first fallbacks, dumps on failures.
            std::exit(b.n_fail >= 2 && b.n_fallback >= 2 ? static_cast<int>(std::min<std::size_t>(allocations, 99))
                                                         : 100);
        },
        testing::ExitedWithCode(0), "");
}

TEST(NewtonDeathTest, DiagnosticsSurviveABrokenPipe) {
    EXPECT_EXIT(
        {
            signal(SIGPIPE, SIG_DFL);
            int fds[2];
            if (pipe(fds) != 0) std::exit(2);
            close(fds[0]);
            dup2(fds[1], 2);
            Block b = failing_block(10);
            b.cfg.debug = true;
            b.cfg.trace = true;
            fail_samples(b, 2);
            std::exit(b.n_fail > 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
