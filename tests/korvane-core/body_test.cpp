#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "korvane_core/body/modes.hpp"
#include "korvane_core/body/response.hpp"
#include "support/knobs.hpp"

namespace body = korvane_core::body;
using korvane_test::knobs;

TEST(BodyModes, KindRoundsHalfUpAndClamps) {
    for (const auto& [value, kind] : {std::pair{0.0, 0}, {0.49, 0}, {0.5, 1}, {1.49, 1}, {1.5, 2}, {2.6, 3}, {3.0, 3},
                                      {7.0, 3}, {-2.0, 0}})
        EXPECT_EQ(body::kind_of(value), kind) << value;
}

TEST(BodyModes, CountsAndLowFamiliesByKind) {
    const auto kind0 = body::modes_at(knobs({{"body_modes", 0}}), 7, false);
    EXPECT_EQ(kind0.size(), 302u);
    for (double kind : {2.0, 3.0}) {
        const auto m = body::modes_at(knobs({{"body_modes", kind}}), 7, false);
        ASSERT_EQ(m.size(), 14u + 237u) << kind;
        EXPECT_NEAR(m[2].freq, 1.12 * 200, 1e-12);
        EXPECT_NEAR(m[13].freq, 5.9 * 200, 1e-12);
        for (std::size_t i = 14; i < m.size(); ++i) EXPECT_GE(m[i].freq, 1500.0);
    }
    const auto with_back = body::modes_at(knobs({{"body_modes", 2}, {"body_back", 1.5}, {"body_size", 1.25}}), 7, false);
    ASSERT_EQ(with_back.size(), 15u + 237u);
    EXPECT_EQ(with_back[14], (body::Mode{230 / 1.25, 1.5, 0.6 * 0.134}));

    const auto kind1 = body::modes_at(knobs({{"body_modes", 1}, {"body_ring", 0.5}}), 7, false);
    EXPECT_NEAR(kind1[2].freq, 1.25 * 200, 1e-12);
    EXPECT_EQ(kind1[2].gain, -0.55);
    EXPECT_NEAR(kind1[9].ring, 0.8 * 0.5 / std::sqrt(3.8), 1e-15);
    for (std::size_t i = 10; i < kind1.size(); ++i) EXPECT_GE(kind1[i].freq, 900.0);

    // Air and top, then small modes one to a 19 Hz cell.
    EXPECT_EQ(kind0[0], (body::Mode{100, 1, 0.134}));
    EXPECT_EQ(kind0[1], (body::Mode{200, 0.8, 0.8 * 0.134}));
    for (std::size_t j = 0; j < 300; ++j) {
        const double f = kind0[2 + j].freq;
        EXPECT_GE(f, 300 + 19 * (j + 0.2));
        EXPECT_LE(f, 300 + 19 * (j + 0.8));
    }
}

TEST(BodyModes, SecondSideFlipsSignsOnlyWhereItShould) {
    struct Case {
        double kind;
        std::vector<std::size_t> always;  // flipped on every seed
        std::size_t random_from;          // decided at random from here on
    };
    for (const auto& c : {Case{0, {}, 2}, Case{1, {3, 8}, 10}, Case{2, {3, 6}, 14}, Case{3, {3, 6}, 14}}) {
        SCOPED_TRACE(c.kind);
        const auto values = knobs({{"body_modes", c.kind}, {"body_back", 1}});
        const auto first = body::modes_at(values, 11, false);
        const auto second = body::modes_at(values, 11, true);
        EXPECT_EQ(first, body::modes_at(values, 11, false));
        EXPECT_NE(first, body::modes_at(values, 12, false));
        ASSERT_EQ(first.size(), second.size());
        std::size_t flipped = 0, kept = 0;
        for (std::size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(first[i].freq, second[i].freq);
            EXPECT_EQ(first[i].ring, second[i].ring);
            EXPECT_EQ(std::abs(first[i].gain), std::abs(second[i].gain));
            const bool turned = first[i].gain != second[i].gain;
            const bool always = std::find(c.always.begin(), c.always.end(), i) != c.always.end();
            if (i < c.random_from)
                EXPECT_EQ(turned, always) << i;
            else
                (turned ? flipped : kept) += 1;
        }
        EXPECT_GT(flipped, 50u);
        EXPECT_GT(kept, 50u);
    }
    // Two modes or fewer: nothing to decorrelate. (No knob setting gives so few, so this only
    // guards the sides' agreement on a full list.)
}

TEST(BodyResponse, LengthFollowsTheLongestRingUpToOneAndAHalfSeconds) {
    EXPECT_EQ(body::response_at(knobs({{"body_ring", 0.134}}), 48000, 1, false).size(), 8576u);
    EXPECT_EQ(body::response_at(knobs({{"body_ring", 1.5}}), 48000, 1, false).size(), 72000u);
}

// Only the air and the top lie below 0.45 of a 900 Hz rate when the body is scaled to 0.7: the
// brightness knob, which shapes only the small modes, must then leave the response alone.
TEST(BodyResponse, ModesAtOrAboveNearlyHalfTheRateAreLeftOut) {
    const auto at = [](double bright, double rate) {
        return body::response_at(knobs({{"body_size", 0.7}, {"body_bright", bright}}), rate, 3, false);
    };
    EXPECT_EQ(at(0, 900), at(1, 900));
    EXPECT_NE(at(0, 44100), at(1, 44100));
}

TEST(BodyResponse, UnitPowerGainWeightedByOneOverFrequency) {
    const double rate = 16000;
    for (double reflex : {0.0, 1.0}) {
        const auto h = body::response_at(knobs({{"body_modes", 3}, {"body_reflex", reflex}}), rate, 5, true);
        std::size_t len = 1;
        while (len < 2 * h.size()) len *= 2;
        // A direct DFT of the bins from 60 Hz to 8 kHz, each bin's twiddle advanced by rotation.
        double power = 0, weight = 0;
        for (std::size_t k = 1; k < len / 2; ++k) {
            const double f = static_cast<double>(k) * rate / static_cast<double>(len);
            if (f < 60 || f > 8000) continue;
            const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(len));
            std::complex<double> twiddle = 1, sum = 0;
            for (float x : h) {
                sum += double{x} * twiddle;
                twiddle *= step;
            }
            power += std::norm(sum) / f;
            weight += 1 / f;
        }
        EXPECT_NEAR(power / weight, 1.0, 1e-5) << reflex;
    }
}

TEST(BodyResponse, ReflexSteepensTheHighPassBelowTheAir) {
    // Energy far below the air resonance, through a one-bin probe at 25 Hz.
    const auto low_energy = [](double reflex) {
        const auto h = body::response_at(knobs({{"body_reflex", reflex}}), 8000, 2, false);
        std::complex<double> sum = 0;
        for (std::size_t k = 0; k < h.size(); ++k)
            sum += double{h[k]} * std::polar(1.0, -2 * std::numbers::pi * 25.0 * static_cast<double>(k) / 8000);
        return std::norm(sum);
    };
    // A second 12 dB/octave section takes roughly (25/100)^4 more off at a quarter of the corner.
    EXPECT_LT(low_energy(0.5), low_energy(0.49) * 0.1);
}
