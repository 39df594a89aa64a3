// The note measures read back what a synthetic note was built with: a stiff string's partials at
// known frequencies and decay times, a noise burst at the strike, a lone sine's centroid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "note_measures.hpp"

namespace {

using korvane_tools::key_pitch;
using korvane_tools::measure_note;

constexpr double RATE = 48000;
constexpr std::size_t ONSET = 2048;

struct Partials {
    double f0, b;
    double t60[15];
};

// Partials 1..15 at n*f0*sqrt(1 + B*n^2), amplitude 1/n, each falling 60 dB over its own time;
// `burst` adds 5 ms of white noise of that peak level at the onset.
std::vector<double> note(const Partials& p, double burst = 0) {
    std::vector<double> x(ONSET + static_cast<std::size_t>(3.2 * RATE), 0.0);
    for (int n = 1; n <= 15; ++n) {
        const double f = n * p.f0 * std::sqrt(1 + p.b * n * n);
        if (f >= RATE / 2) break;
        const double rate = 6.907755 / p.t60[n - 1];
        for (std::size_t i = ONSET; i < x.size(); ++i) {
            const double t = double(i - ONSET) / RATE;
            x[i] += std::sin(2 * std::numbers::pi * f * t) * std::exp(-rate * t) / n;
        }
    }
    std::uint64_t s = 12345;
    for (std::size_t i = ONSET; i < ONSET + 240; ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        x[i] += burst * (double(s >> 11) / double(1ull << 53) * 2 - 1);
    }
    return x;
}

TEST(NoteMeasures, ReadsPitchStiffnessAndDecaysOfAStiffString) {
    struct Case {
        int key;
        double cents, b;
    };
    const Case cases[] = {{52, 10, 2e-4}, {40, -6, 0.5e-4}, {76, 0, 12e-4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Partials p{key_pitch(c.key) * std::exp2(c.cents / 1200), c.b, {}};
        for (int n = 0; n < 15; ++n) p.t60[n] = 12.0 / (1 + 0.5 * n);  // 12, 8, 6, 4.8 (partial 5: 4)
        const auto m = measure_note(note(p), RATE, ONSET, c.key);
        ASSERT_TRUE(m.f0 && m.cents && m.stiffness);
        EXPECT_NEAR(*m.cents, c.cents + 1200 * std::log2(std::sqrt(1 + c.b)), 0.5);
        EXPECT_NEAR(*m.f0, p.f0, p.f0 * 2e-4);
        EXPECT_NEAR(*m.stiffness, c.b, 0.05 * c.b);
        const int numbers[4] = {1, 2, 3, 5};
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(m.t60[i]) << "partial " << numbers[i];
            EXPECT_NEAR(*m.t60[i], p.t60[numbers[i] - 1], 0.1 * p.t60[numbers[i] - 1]) << "partial " << numbers[i];
        }
        // A 60 ms window's main lobe reaches just past 0.3*f0 on the low E: a trace of leakage.
        EXPECT_LT(m.away_attack, 0.02);
        EXPECT_LT(m.away_half_second, 0.02);
    }
}

TEST(NoteMeasures, ANoiseBurstAtTheStrikeLiesAwayFromThePartialsAndIsGoneByHalfASecond) {
    Partials p{key_pitch(64), 4e-4, {}};
    for (double& t : p.t60) t = 5;
    const auto clean = measure_note(note(p), RATE, ONSET, 64);
    const auto knocked = measure_note(note(p, 20.0), RATE, ONSET, 64);
    EXPECT_LT(clean.away_attack, 0.01);
    // White noise lies mostly away from a stiff string's partials, whose spacing widens up the
    // spectrum; the window weighs the burst at the onset lightly.
    EXPECT_GT(knocked.away_attack, 0.4) << knocked.away_attack;
    EXPECT_LT(knocked.away_half_second, 0.01);
    EXPECT_GT(knocked.centroid_attack, 2 * clean.centroid_attack);
}

TEST(NoteMeasures, ALoneSineHasItsFrequencyAsCentroidAndSilenceMeasuresAsNothing) {
    std::vector<double> sine(ONSET + static_cast<std::size_t>(1.2 * RATE), 0.0);
    for (std::size_t i = ONSET; i < sine.size(); ++i) sine[i] = std::sin(2 * std::numbers::pi * 1000.0 * double(i - ONSET) / RATE);
    const auto m = measure_note(sine, RATE, ONSET, 83);
    EXPECT_NEAR(m.centroid_attack, 1000, 20);
    EXPECT_NEAR(m.centroid_1s, 1000, 20);
    EXPECT_NEAR(m.level_db, -3.01, 0.05);

    const std::vector<double> silence(ONSET + 48000, 0.0);
    const auto s = measure_note(silence, RATE, ONSET, 60);
    EXPECT_FALSE(s.f0);
    EXPECT_FALSE(s.stiffness);
    for (const auto& t : s.t60) EXPECT_FALSE(t);
    EXPECT_EQ(s.away_attack, 0);
}

}  // namespace
