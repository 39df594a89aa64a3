/*
 * Checks the cabinet convolver, fed one sample at a time, against a plain convolution sum, then
 * its delay, its copying and its use of memory. Inputs and responses come from seeded noise, so
 * each run repeats the same numbers.
 */
#include "orvik/conv/convolver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/alloc_counter.hpp"
#include "support/noise.hpp"

namespace {

using orvik::conv::Convolver;

std::vector<double> noise(std::size_t n, std::uint64_t seed) {
    const auto f = korvane_test::noise(n, seed);
    return {f.begin(), f.end()};
}

// The defining sum, with input before the first sample taken as zero (`k <= n`).
std::vector<double> direct(const std::vector<double>& h, const std::vector<double>& x) {
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k < h.size() && k <= n; ++k) y[n] += h[k] * x[n - k];
    return y;
}

// Impulses at several offsets inside a 64-sample block, then noise, long enough to cross the
// whole response and several block boundaries.
std::vector<double> test_input(std::size_t taps) {
    std::vector<double> x(taps + 400, 0.0);
    // The later two are offset 31 in the second block (sample 95) and offset 62 in the fourth
    // (sample 254). All lie before the noise starts at 300, and the 400 extra samples leave room
    // for them even with no taps.
    for (std::size_t at : {0u, 5u, 63u, 64u + 31u, 192u + 62u}) x[at] += 1.0;
    const auto n = noise(x.size(), 7);
    for (std::size_t i = 300; i < x.size(); ++i) x[i] += n[i];
    return x;
}

TEST(CabConvolver, EqualsDirectConvolution) {
    // Sizes on both sides of the 64-sample block: 64 taps fill it, 65 need a first partition.
    for (std::size_t taps : {0u, 1u, 64u, 65u, 2048u, 4096u}) {
        const auto h = noise(taps, 100 + taps);
        const auto x = test_input(taps);
        const auto expected = direct(h, x);
        Convolver conv(h);
        EXPECT_EQ(conv.taps(), taps);
        double peak = 0.0, err = 0.0;
        for (std::size_t n = 0; n < x.size(); ++n) {
            const double y = conv.run(x[n]);
            peak = std::max(peak, std::abs(expected[n]));
            err = std::max(err, std::abs(y - expected[n]));
        }
        // The bound scales with the loudest expected sample because the two methods round
        // differently. Without taps the output must be exactly zero.
        if (taps == 0) EXPECT_EQ(err, 0.0);
        else EXPECT_LE(err, 1e-12 * peak) << taps << " taps";
    }
}

TEST(CabConvolver, EdgeTaps) {
    // 65 taps: the one tap of the only partition appears 64 samples after an impulse.
    std::vector<double> h(65, 0.0);
    h[64] = 0.5;
    Convolver late(h);
    for (int n = 0; n < 200; ++n) {
        const double y = late.run(n == 0 ? 1.0 : 0.0);
        EXPECT_NEAR(y, n == 64 ? 0.5 : 0.0, 1e-15) << n;
    }
    // One tap of 1.0 is the identity, without delay.
    const std::vector<double> one = {1.0};
    Convolver identity(one);
    const auto x = noise(300, 3);
    for (double v : x) EXPECT_EQ(identity.run(v), v);
}

TEST(CabConvolver, CopyCarriesState) {
    const auto h = noise(700, 11);
    const auto x = noise(500, 12);
    Convolver a(h);
    // 230 = 3 * 64 + 38, so the copy is taken with a block partly filled. Had the two shared any
    // state, each sample would advance it twice and the outputs would part.
    for (std::size_t n = 0; n < 230; ++n) a.run(x[n]);
    Convolver b = a;
    for (std::size_t n = 230; n < x.size(); ++n) EXPECT_EQ(a.run(x[n]), b.run(x[n]));
}

TEST(CabConvolver, RunAllocatesNothing) {
    Convolver conv(noise(2048, 5));
    const auto x = noise(1000, 6);
    double sink = 0.0;
    // Counting starts only after the convolver and the input have made their own allocations. The
    // 1000 samples cross 15 block boundaries, so work done once per block is counted too.
    korvane_test::CountAllocations count;
    for (double v : x) sink += conv.run(v);
    EXPECT_EQ(count.count(), 0u);
    EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
