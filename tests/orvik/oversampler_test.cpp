/*
 * Checks the resampling filters and the fractional delay by feeding them known samples and
 * comparing the results with hand-worked values. One input sample goes up into a buffer of factor
 * samples, and down turns that buffer back into one sample, so a pair is called in this order once
 * per sample. Both steps keep a history, so results count only after it has filled, and
 * comparisons between two objects need fresh ones. The last test checks that this per-sample path
 * never allocates.
 */
#include "orvik/dsp/delay.hpp"
#include "orvik/dsp/oversampler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <numeric>
#include <optional>
#include <vector>

#include "support/alloc_counter.hpp"

namespace {

using orvik::dsp::Delay;
using orvik::dsp::Oversampler;
using Buf = std::array<double, Oversampler::kMaxFactor>;

TEST(Oversampler, FactorOnePassesThrough) {
    Oversampler os(1);
    ASSERT_EQ(os.taps().size(), 1u);
    EXPECT_EQ(os.latency(), 0.0);
    Buf out{};
    for (double x : {0.25, -3.0, 7.5}) {
        os.up(x, out);
        EXPECT_EQ(out[0], x);
        // The 99 lies beyond the factor of 1 and must not affect the result.
        const double hi[] = {x, 99.0};
        EXPECT_EQ(os.down(hi, 2), x);
    }
    EXPECT_EQ(Oversampler(0).factor(), 1u);
}

TEST(Oversampler, DesignAtFactorTwo) {
    Oversampler os(2);
    const auto taps = os.taps();
    ASSERT_EQ(taps.size(), 24u);
    // Taps that sum to 1 keep a constant signal at its level, and their symmetry delays all
    // frequencies equally.
    EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-15);
    for (std::size_t i = 0; i < taps.size(); ++i) EXPECT_DOUBLE_EQ(taps[i], taps[taps.size() - 1 - i]);
    // A windowed sinc passes half its amplitude at the cut-off, 0.235 cycles per high-rate sample.
    const auto gain_at = [&](double f) {
        // Sums the taps' frequency response at f cycles per high-rate sample; the magnitude drops
        // the phase that the delay adds.
        std::complex<double> h{};
        for (std::size_t i = 0; i < taps.size(); ++i) h += taps[i] * std::polar(1.0, -2.0 * std::numbers::pi * f * i);
        return std::abs(h);
    };
    EXPECT_NEAR(gain_at(0.235), 0.5, 0.02);
    EXPECT_NEAR(gain_at(0.02), 1.0, 1e-3);
    EXPECT_LT(gain_at(0.45), 1e-3);
}

TEST(Oversampler, UpDownPairSettlesAndDelays) {
    for (unsigned factor : {2u, 4u, 8u}) {
        Oversampler up(factor), down(factor);
        Buf hi{};
        const double latency = up.latency();
        EXPECT_EQ(latency, 11.0);
        double worst_sine = 0.0, last = 0.0;
        for (int n = 0; n < 400; ++n) {
            // A slow sine comes back as itself, the pair's latency late.
            const double w = 2.0 * std::numbers::pi * 0.01;
            up.up(std::sin(w * n), hi);
            const double y = down.down(hi, factor);
            // The first outputs are skipped while the histories still hold their starting zeros.
            if (n > 50) worst_sine = std::max(worst_sine, std::abs(y - std::sin(w * (n - latency))));
        }
        EXPECT_LT(worst_sine, 1e-4) << factor;
        Oversampler up2(factor), down2(factor);
        for (int n = 0; n < 200; ++n) {
            up2.up(0.7, hi);
            last = down2.down(hi, factor);
        }
        // Only factor 2 is held to rounding error; the larger factors may settle up to 1e-3 away.
        if (factor == 2) EXPECT_NEAR(last, 0.7, 1e-12);
        else EXPECT_NEAR(last, 0.7, 1e-3) << factor;
    }
}

TEST(Oversampler, DownUsesOnlyTheFirstFactorSamples) {
    Oversampler a(2), b(2);
    const double three[] = {1.0, -2.0, 5.0};
    const double two[] = {1.0, -2.0};
    // Thirty rounds push more samples than the 24 taps span, so an extra sample stored in the
    // history would show up later.
    for (int n = 0; n < 30; ++n) EXPECT_EQ(a.down(three, 3), b.down(two, 2));
    // Fewer than the factor: only those enter the history.
    Oversampler c(2), d(2);
    const double one[] = {1.0};
    EXPECT_EQ(c.down(three, 1), d.down(one, 1));
}

TEST(Oversampler, Factor) {
    // At the high rates a request is limited to 8 first and then halved, rounding down but not
    // below 1: 4000000000 becomes 8 and then 4, 5 becomes 2, and 0 gives 1. With no request the
    // factor is 2 below 88000 and 1 from there on.
    const struct {
        std::optional<unsigned> os;
        double rate;
        unsigned factor;
    } cases[] = {
        {std::nullopt, 48000, 2}, {std::nullopt, 88000, 1}, {std::nullopt, 87999, 2}, {5u, 48000, 5},
        {5u, 96000, 2},           {0u, 48000, 1},           {9u, 48000, 8},           {0u, 96000, 1},
        {4000000000u, 192000, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(orvik::dsp::oversampling_factor(c.os, c.rate), c.factor) << c.os.value_or(999) << " " << c.rate;
}

TEST(Delay, Steps) {
    const std::vector<double> in = {1, 2, 4, 8, 16, 32, 64};
    // A fractional delay blends two neighbouring samples: at 4.25 the sixth output is 0.75 * 2 +
    // 0.25 * 1 = 1.75. The length is the delay rounded up plus 2, so 4.25 gives 7. Negative and
    // NaN delays act as 0.
    const struct {
        double delay;
        std::size_t length;
        std::vector<double> out;
    } cases[] = {
        {0.0, 2, {1, 2, 4, 8, 16, 32, 64}},
        {2.0, 4, {0, 0, 1, 2, 4, 8, 16}},
        {1.5, 4, {0, 0.5, 1.5, 3, 6, 12, 24}},
        {-3.0, 2, {1, 2, 4, 8, 16, 32, 64}},
        {std::nan(""), 2, {1, 2, 4, 8, 16, 32, 64}},
        {4.25, 7, {0, 0, 0, 0, 0.75, 1.75, 3.5}},
    };
    for (const auto& c : cases) {
        Delay d(c.delay);
        EXPECT_EQ(d.length(), c.length) << c.delay;
        for (std::size_t i = 0; i < in.size(); ++i) EXPECT_DOUBLE_EQ(d.step(in[i]), c.out[i]) << c.delay << " at " << i;
    }
}

TEST(DspAllocation, PerSampleCallsAllocateNothing) {
    Oversampler os(4);
    Delay d(12.3);
    Buf hi{};
    double sink = 0.0;
    // Counting starts after the objects are built, so only the calls in the loop are measured.
    korvane_test::CountAllocations count;
    for (int n = 0; n < 1000; ++n) {
        os.up(std::sin(n * 0.1), hi);
        sink += os.down(hi, 4) + d.step(sink * 1e-3);
    }
    EXPECT_EQ(count.count(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
