#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "piano_engine/regulate/body_response.hpp"

using namespace piano_engine;
using regulate::BodyResponse;
using regulate::EnergyRecord;

namespace {

// A body response of `bins` bins, every bin the same (a, b, c) and deviation e.
BodyResponse flat(std::size_t bins, std::complex<float> a, std::complex<float> b, std::complex<float> c, float e) {
    BodyResponse r;
    r.spectrum_left.assign(bins, a);
    r.spectrum_right.assign(bins, b);
    r.send.assign(bins, c);
    r.power.assign(bins, 1.0f);
    r.body_power.assign(bins, e);
    r.bin_width = 10.0;
    return r;
}

EnergyRecord partial(double amplitude, double frequency, double decay) {
    return {std::complex<double>(amplitude, 0), frequency, decay, 0.0f, 0.0f, 1.0f, 1.0f};
}

}  // namespace

TEST(BodyResponse, SmoothingWindows) {
    struct Case {
        std::size_t j, m, lo, hi;
    };
    for (const Case c : {Case{0, 32769, 0, 9}, Case{100, 32769, 79, 126}, Case{7, 32769, 0, 16},
                         Case{32768, 32769, 26007, 32769}, Case{3, 5, 0, 5}}) {
        const auto [lo, hi] = regulate::smoothing_window(c.j, c.m);
        EXPECT_EQ(lo, c.lo) << c.j;
        EXPECT_EQ(hi, c.hi) << c.j;
    }
}

TEST(BodyResponse, EarlyEnergyOfSinglePartialsAndBeatingPairs) {
    const BodyResponse none = flat(0, {}, {}, {}, 0);
    EXPECT_EQ(none.early_energy({}), 0.0);
    struct Case {
        double amplitude, decay, want;
    };
    // Outside the tables, a partial with x = 1 gives a^2 (1 - e^-sigma) / (4 sigma).
    for (const Case c : {Case{1, 2, 0.1080831}, Case{1, 0, 0.25}, Case{2, 1, 4 * (1 - std::exp(-1.0)) / 4}}) {
        const EnergyRecord r = partial(c.amplitude, 440, c.decay);
        EXPECT_NEAR(none.early_energy(std::span(&r, 1)), c.want, 1e-7) << c.decay;
    }
    // Two partials beat when they lie up to 40 Hz apart, in any order given.
    for (const double gap : {39.0, 41.0}) {
        const EnergyRecord pair[] = {partial(1, 500 + gap, 1), partial(1, 500, 1)};
        const double alone = none.early_energy(std::span(pair, 1)) + none.early_energy(std::span(pair + 1, 1));
        const double together = none.early_energy(pair);
        const std::complex<double> s(-2, -2 * std::numbers::pi * gap);
        const double cross = 2 * ((std::exp(s / 2.0) - 1.0) / s).real() / 2;
        EXPECT_NEAR(together, alone + (gap < 40 ? cross : 0.0), 1e-12) << gap;
        EXPECT_GT(std::fabs(cross), 1e-6);  // so the pair 39 Hz apart shows its cross term
    }
}

TEST(BodyResponse, FeedShares) {
    // The body equal to the reference: Z(s) never exceeds 1, and is inside for w = 2.
    const BodyResponse same = flat(100, {0.5f, 0.2f}, {0.5f, 0.2f}, {0.5f, 0.2f}, 0.0f);
    EXPECT_EQ(same.feed_share(200, 1, 1, 0, 2), 1.0f);
    // At the last bin or beyond the tables, a share of 1.
    const BodyResponse loud = flat(100, {40, 0}, {40, 0}, {0, 0}, 0.0f);
    EXPECT_EQ(loud.feed_share(990, 1, 1, 0, 1.2f), 1.0f);
    EXPECT_EQ(loud.feed_share(5000, 1, 1, 0, 1.2f), 1.0f);

    // A body 40 times the drive against no reference: Z(s) = |1 + 10 s| for x = y = 1, z = 0
    // (b = 0.5, so A b = 20 s ... halved by the two outputs' mean), so the share lands where
    // Z(s) = 1.2, refined by halving to within 1/32 / 4096.
    const float share = loud.feed_share(200, 1, 1, 0, 1.2f);
    const auto z_of = [](double s) { return std::abs(1.0 + 20.0 * s); };
    EXPECT_LE(z_of(share), 1.2 + 1e-5);
    EXPECT_GT(z_of(share + 1.0 / 32 / 4096 * 2), 1.2 - 1e-5);
    EXPECT_LT(share, 1.0f / 32);

    // With w = 1 only an exact match is inside: the share is the scanned value nearest to it.
    const float exact = loud.feed_share(200, 1, 1, 0, 1.0f);
    EXPECT_EQ(exact, 0.0f);
}

TEST(BodyResponse, LowBypassAndTransformLength) {
    std::vector<float> left(1000, 0.0f), right(70000, 0.0f);
    left[0] = 1.0f;
    right[3] = 0.5f;
    const auto hp = regulate::HighPass::at(48000);
    // body_low 1: no send, the spectra are the plain transforms.
    const BodyResponse plain = BodyResponse::with_send(left, right, hp, 0.0f, 48000);
    ASSERT_EQ(plain.spectrum_left.size(), 65537u);
    EXPECT_DOUBLE_EQ(plain.bin_width, 48000.0 / 131072);  // the longer response needs 131072 points
    for (std::size_t k : {0u, 100u, 65536u}) {
        EXPECT_EQ(plain.send[k], std::complex<float>(0, 0));
        EXPECT_NEAR(std::abs(plain.spectrum_left[k] - std::complex<float>(1, 0)), 0.0, 1e-6);
        const double angle = -2 * std::numbers::pi * 3 * static_cast<double>(k) / 131072;
        EXPECT_NEAR(std::abs(plain.spectrum_right[k] - std::complex<float>(std::polar(0.5, angle))), 0.0, 1e-6);
    }
    // The send is the complement of the 300 Hz high-pass: all of it at DC, none at Nyquist.
    const BodyResponse bypassed = BodyResponse::with_send(left, left, hp, 1.0f, 48000);
    EXPECT_NEAR(std::abs(bypassed.send[0] - std::complex<float>(1, 0)), 0.0, 1e-6);
    EXPECT_NEAR(std::abs(bypassed.send.back()), 0.0, 1e-6);
    // An impulse body with full bypass stays an impulse: X (1 - S) + S = 1.
    EXPECT_NEAR(std::abs(bypassed.spectrum_left[20] - std::complex<float>(1, 0)), 0.0, 1e-6);
    EXPECT_NEAR(bypassed.power[500], 1.0f, 1e-5);
}
