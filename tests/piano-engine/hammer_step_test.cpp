/*
 * Checks the hammer's mode stepping, which advances displacements x and velocities u in place by
 * one time step under a force held constant over it. The helpers build modes whose decay and
 * rotation factors are worked out for that step, and each test hands them to a stepping function
 * with its own shape, x and u. The results are compared with the closed-form solution, with a
 * state of equilibrium, between the AVX2 and portable paths, and for spans of unequal length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korvane_base/simd.hpp"
#include "piano_engine/hammer/strike.hpp"

using namespace piano_engine::hammer::strike;

namespace {

constexpr double DT = 1.0 / 192000;

// The decay, cosine and sine are those of one step of DT, so the modes are valid only for stepping
// at 192 kHz.
ModeStep mode(double f, double sigma) {
    const double omega = 2 * 3.141592653589793 * f;
    return {std::exp(-sigma * DT), std::cos(omega * DT), std::sin(omega * DT), omega, sigma};
}

std::vector<ModeStep> modes(std::size_t n) {
    std::vector<ModeStep> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(mode(110.0 * static_cast<double>(i + 1) * 1.0007, 2.0 + static_cast<double>(i)));
    return out;
}

}  // namespace

TEST(HammerStep, FreeModesFollowTheDampedOscillator) {
    // F = 0: x(t) = e^(-sigma t) (x0 cos wt + (u0 + sigma x0) / w sin wt).
    const auto m = modes(1);
    std::vector<double> shape{0.7}, x{1e-3}, u{0.5};
    const double x0 = x[0], u0 = u[0];
    for (int i = 0; i < 100; ++i) modes_step_portable(m, shape, 0.0, 1.0, x, u);
    // A hundred steps cover about 0.52 ms, and the tolerance has to absorb the rounding of all of
    // them.
    const double t = 100 * DT, w = m[0].omega, s = m[0].sigma;
    EXPECT_NEAR(x[0], std::exp(-s * t) * (x0 * std::cos(w * t) + (u0 + s * x0) / w * std::sin(w * t)), 1e-15);
}

TEST(HammerStep, RestAtTheShiftedPointStays) {
    const auto m = modes(3);
    const std::vector<double> shape{0.3, -0.8, 1.0};
    const double force = 12, mass = 0.02;
    std::vector<double> x(3), u(3, 0.0);
    // The restoring term of a damped mode is omega² + sigma², so this is where it balances the
    // force; for the first mode the numerator is 12 * 0.3 / 0.02 = 180.
    for (std::size_t i = 0; i < 3; ++i) x[i] = force * shape[i] / mass / (m[i].omega * m[i].omega + m[i].sigma * m[i].sigma);
    const auto start = x;
    modes_step_portable(m, shape, force, mass, x, u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(x[i], start[i], 1e-12 * std::fabs(start[i]));
        EXPECT_NEAR(u[i], 0.0, 1e-9 * std::fabs(start[i]));
    }
}

TEST(HammerStep, VectorAndSinglePathsAgreeBitForBit) {
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    // An AVX2 register holds four doubles: 4 and 8 fill whole registers, 1 is less than one, and 5
    // and 13 leave one mode over.
    for (std::size_t n : {1u, 4u, 5u, 8u, 13u}) {
        const auto m = modes(n);
        std::vector<double> shape(n), x1(n), u1(n);
        for (std::size_t i = 0; i < n; ++i) {
            shape[i] = std::sin(0.37 * static_cast<double>(i + 1));
            x1[i] = 1e-4 * static_cast<double>(i);
            u1[i] = -0.01 * static_cast<double>(i);
        }
        auto x2 = x1, u2 = u1;
        for (int step = 0; step < 50; ++step) {
            modes_step_avx2(m, shape, 3.0 + step, 0.01, x1, u1);
            // One mode at a time through the single path.
            for (std::size_t i = 0; i < n; ++i)
                modes_step_portable(std::span(m).subspan(i, 1), std::span(shape).subspan(i, 1), 3.0 + step, 0.01,
                                    std::span(x2).subspan(i, 1), std::span(u2).subspan(i, 1));
        }
        EXPECT_EQ(x1, x2) << n;
        EXPECT_EQ(u1, u2) << n;
    }
}

TEST(HammerStep, OnlyTheShortestListIsStepped) {
    const auto m = modes(6);
    // x is the shortest with four entries, so index 3 must move while u[4] and u[5] keep their
    // 0.1.
    std::vector<double> shape(6, 1.0), x(4, 1e-3), u(6, 0.1);
    for (bool portable : {true, false}) {
        korvane_base::simd::force_portable(portable);
        std::vector<double> xs = x, us = u;
        modes_step(m, shape, 5.0, 0.01, xs, us);
        EXPECT_NE(us[3], 0.1);
        EXPECT_EQ(us[4], 0.1);
        EXPECT_EQ(us[5], 0.1);
    }
    // The setting outlives the loop, so it is put back for the tests that run after this one.
    korvane_base::simd::force_portable(false);
}
