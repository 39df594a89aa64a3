#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "piano_engine/dsp/modal.hpp"

using namespace piano_engine;
using model::Partial;

TEST(BodyModes, CountRangeAndSeed) {
    EXPECT_TRUE(dsp::body_modes(0, 1, 1, 1, 5).empty());
    const auto modes = dsp::body_modes(200, 0.0, 1.0, 1.0, 5);
    ASSERT_EQ(modes.size(), 200u);
    EXPECT_EQ(modes, dsp::body_modes(200, 0.0, 1.0, 1.0, 5));
    EXPECT_NE(modes, dsp::body_modes(200, 0.0, 1.0, 1.0, 6));
    for (const Partial& m : modes) {
        // Size 0 starts the body at 105 Hz; decays are the ring time's 60 dB over 0.07..1.3 s.
        EXPECT_GE(m.frequency, 105.0);
        EXPECT_LE(m.frequency, 6000.0);
        EXPECT_GE(m.decay, 6.9078 / 1.3 - 1e-9);
        EXPECT_LE(m.decay, 6.9078 / 0.07 + 1e-9);
        EXPECT_EQ(m.damper_decay, 0.0);
    }
}

TEST(ModalIr, EmptyCasesAndOneModeAgainstItsFormula) {
    EXPECT_EQ(dsp::modal_ir({}, 5, 48000), std::vector<double>(5, 0.0));
    const Partial one{440, 0.7, 3, 99, 0.4};
    EXPECT_TRUE(dsp::modal_ir(std::span(&one, 1), 0, 48000).empty());

    const auto r = dsp::modal_ir(std::span(&one, 1), 4800, 48000);
    for (std::size_t i : {0u, 1u, 100u, 4799u}) {
        const double t = static_cast<double>(i) / 48000;
        EXPECT_NEAR(r[i], 0.7 * std::exp(-3 * t) * std::sin(0.4 + 2 * std::numbers::pi * 440 * t), 1e-12) << i;
    }

    // A mode that has fallen 100 dB stops at the next check on a multiple of 512 samples.
    // At 800/s it is 2e-4 of its start after sample 512 and 4e-8 after sample 1024.
    const Partial fast{1000, 1, 800, 0, 1};
    const auto q = dsp::modal_ir(std::span(&fast, 1), 4096, 48000);
    EXPECT_NE(q[1024], 0.0);
    for (std::size_t i = 1025; i < q.size(); ++i) ASSERT_EQ(q[i], 0.0) << i;
}

TEST(ModalIr, SameSamplesOnAnyNumberOfThreads) {
    const auto modes = dsp::body_modes(320, 1, 1, 1, 42);
    const auto single = dsp::modal_ir(modes, 20000, 48000, 1);
    EXPECT_EQ(dsp::modal_ir(modes, 20000, 48000, 8), single);
    EXPECT_EQ(dsp::modal_ir(modes, 20000, 48000, 3), single);
}

TEST(BodyIr, LengthAndUnitEnergy) {
    struct Case {
        double ring;
        std::size_t length;
    };
    for (const Case c : {Case{0.2, 28800}, Case{1.0, 96000}}) {
        const auto r = dsp::body_ir(48000, 80, 1, c.ring, 1, 3);
        ASSERT_EQ(r.size(), c.length);
        double energy = 0;
        for (double v : r) energy += v * v;
        EXPECT_NEAR(energy, 1.0, 1e-12);
    }
    // No modes: all zeros stay zeros.
    const auto silent = dsp::body_ir(48000, 0, 1, 0.2, 1, 3);
    EXPECT_EQ(silent, std::vector<double>(28800, 0.0));
}
