#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "korvane/clips/a_weighted.hpp"
#include "support/noise.hpp"

namespace {

using korvane::clips::a_weighted_db;
using korvane::clips::Clip;

// The A curve in long double from its poles and its 1 kHz value.
long double weight(long double f) {
    const long double f2 = f * f;
    const long double p1 = 20.6L * 20.6L, p2 = 107.7L * 107.7L, p3 = 737.9L * 737.9L, p4 = 12194.0L * 12194.0L;
    return p4 * f2 * f2 / ((f2 + p1) * std::sqrt((f2 + p2) * (f2 + p3)) * (f2 + p4)) / 0.7943411775965269L;
}

long double bin_weight(std::size_t k, long double rate, std::size_t n) {
    return weight(std::max(static_cast<long double>(k) * rate / static_cast<long double>(n), 1.0L));
}

// The level by a direct DFT in long double, both channels padded to max(N, 2).
double direct_level(const Clip& clip, double rate) {
    const std::size_t n = std::max<std::size_t>(clip.left.size(), 2);
    std::vector<long double> cosines(n), sines(n);
    for (std::size_t j = 0; j < n; ++j) {
        const long double a = 2.0L * std::numbers::pi_v<long double> * static_cast<long double>(j) / static_cast<long double>(n);
        cosines[j] = std::cos(a);
        sines[j] = std::sin(a);
    }
    long double sum = 0.0L;
    for (const auto* channel : {&clip.left, &clip.right}) {
        for (std::size_t k = 0; k <= n / 2; ++k) {
            long double re = 0.0L, im = 0.0L;
            for (std::size_t t = 0; t < channel->size(); ++t) {
                const std::size_t j = k * t % n;
                re += (*channel)[t] * cosines[j];
                im -= (*channel)[t] * sines[j];
            }
            const long double w = bin_weight(k, rate, n);
            sum += (re * re + im * im) * w * w;
        }
    }
    return static_cast<double>(10.0L * std::log10(sum / (2.0L * n * n) + 1e-30L));
}

Clip noise_clip(std::size_t frames, std::uint64_t seed) {
    return {korvane_test::noise(frames, seed), korvane_test::noise(frames, seed + 1)};
}

TEST(AWeighted, MatchesADirectTransformAtAnyLength) {
    for (const std::size_t frames : {1u, 2u, 7u, 1000u}) {
        const Clip clip = noise_clip(frames, frames);
        EXPECT_NEAR(a_weighted_db(clip, 48000.0), direct_level(clip, 48000.0), 1e-9) << frames;
    }
    // The rate only places the bins: at 44.1 kHz a prime length still reads like the direct sum.
    const Clip clip = noise_clip(997, 3);
    EXPECT_NEAR(a_weighted_db(clip, 44100.0), direct_level(clip, 44100.0), 1e-9);
}

// Full-scale sines in both channels on exact bins (one-second clips at 48 kHz have 1 Hz bins):
// the curve's reference values, and 10 log10(1/4) for its 0 dB at 1 kHz.
TEST(AWeighted, SinesOnExactBinsReadTheCurve) {
    const double rate = 48000.0;
    const std::size_t n = 48000;
    const double full = 10.0 * std::log10(0.25);
    struct Case {
        double hz;
        double curve_db;  // the curve there, to the tenth
    };
    for (const Case c : {Case{1000, 0.0}, Case{20, -50.4}, Case{100, -19.1}, Case{10000, -2.5}, Case{20000, -9.3}}) {
        Clip clip;
        for (std::size_t t = 0; t < n; ++t) {
            const float v = static_cast<float>(std::sin(2.0 * std::numbers::pi * c.hz * static_cast<double>(t) / rate));
            clip.left.push_back(v);
            clip.right.push_back(v);
        }
        EXPECT_NEAR(a_weighted_db(clip, rate) - full, c.curve_db, 0.05) << c.hz;
        // One channel alone carries half the power.
        std::fill(clip.right.begin(), clip.right.end(), 0.0f);
        EXPECT_NEAR(a_weighted_db(clip, rate) - full, c.curve_db - 10.0 * std::log10(2.0), 0.05) << c.hz;
    }
    // A DC offset is weighted as 1 Hz.
    const Clip dc{std::vector<float>(n, 1.0f), std::vector<float>(n, 1.0f)};
    EXPECT_NEAR(a_weighted_db(dc, rate), 20.0 * std::log10(static_cast<double>(weight(1.0L))), 1e-9);
    EXPECT_NEAR(a_weighted_db(dc, rate), -148.6, 0.05);
}

TEST(AWeighted, SilenceAndTheEmptyClipAreTheFloor) {
    EXPECT_EQ(a_weighted_db(Clip{}, 48000.0), -300.0);
    EXPECT_EQ(a_weighted_db(Clip{std::vector<float>(5000, 0.0f), std::vector<float>(5000, 0.0f)}, 48000.0), -300.0);
    EXPECT_EQ(a_weighted_db(Clip{std::vector<float>(1100000, 0.0f), std::vector<float>(1100000, 0.0f)}, 48000.0), -300.0);
}

TEST(AWeighted, ScalingMovesTheLevelByTheGainInDecibels) {
    const Clip clip = noise_clip(4801, 9);
    Clip half = clip;
    for (auto* channel : {&half.left, &half.right})
        for (float& v : *channel) v *= 0.25f;  // exact in floats
    EXPECT_NEAR(a_weighted_db(half, 48000.0) - a_weighted_db(clip, 48000.0), 20.0 * std::log10(0.25), 1e-9);
}

// An impulse in both channels has a flat spectrum, so its level is the mean of the squared
// weights over an n-point transform's bins.
double impulse_level(std::size_t n, double rate) {
    long double sum = 0.0L;
    for (std::size_t k = 0; k <= n / 2; ++k) sum += 2.0L * std::pow(bin_weight(k, rate, n), 2.0L);
    return static_cast<double>(10.0L * std::log10(sum / (2.0L * n * n) + 1e-30L));
}

// Up to 1,048,576 frames the clip is one transform; one frame more and it is measured in whole
// blocks of 65536, and the frames after the last whole block do not count.
TEST(AWeighted, LongClipsGoInWholeBlocks) {
    const double rate = 48000.0;
    const std::size_t one = 1048576;
    Clip clip{std::vector<float>(one, 0.0f), std::vector<float>(one, 0.0f)};
    clip.left.back() = clip.right.back() = 1.0f;
    EXPECT_NEAR(a_weighted_db(clip, rate), impulse_level(one, rate), 1e-9);

    clip.left.push_back(0.0f);
    clip.right.push_back(0.0f);
    // Frame 1,048,575 now closes the 16th block: one block of sixteen holds the impulse.
    EXPECT_NEAR(a_weighted_db(clip, rate), impulse_level(65536, rate) - 10.0 * std::log10(16.0), 1e-9);
    // Moved into the frame after the last whole block, it is not measured at all.
    clip.left[one - 1] = clip.right[one - 1] = 0.0f;
    clip.left[one] = clip.right[one] = 1.0f;
    EXPECT_EQ(a_weighted_db(clip, rate), -300.0);
}

}  // namespace
