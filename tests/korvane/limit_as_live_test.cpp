#include "korvane/player/limit_as_live.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using korvane::player::limit_as_live;

std::vector<float> sine(std::size_t frames, double peak, double hz = 1000.0, double rate = 48000.0) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(peak * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

float peak_of(const std::vector<float>& v) {
    float p = 0.0f;
    for (float s : v) p = std::max(p, std::abs(s));
    return p;
}

TEST(LimitAsLive, SilenceStaysSilentAtItsLength) {
    for (std::size_t frames : {0u, 1u, 127u, 4800u}) {
        std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
        EXPECT_EQ(limit_as_live(l, r, 0.0f, 48000.0), 0.0f);
        EXPECT_EQ(l.size(), frames);
        EXPECT_EQ(r.size(), frames);
        EXPECT_EQ(peak_of(l) + peak_of(r), 0.0f);
    }
}

TEST(LimitAsLive, FullScaleSineAtZeroDbIsHeldToTheLiveCeiling) {
    // +6 dB of headroom takes a full-scale sine to 1.995 against a 0.891 ceiling: 7.0 dB, and the
    // 6 dB taken back leaves peaks of 0.891 × 0.5011872.
    auto l = sine(48000, 1.0);
    auto r = l;
    const float reduction = limit_as_live(l, r, 0.0f, 48000.0);
    EXPECT_NEAR(reduction, 20.0 * std::log10(1.9952624 / 0.891), 0.05);
    EXPECT_EQ(l.size(), 48000u);
    EXPECT_NEAR(peak_of(l), 0.4466, 0.002);
    EXPECT_LE(peak_of(l), 0.891f * 0.5011872f * 1.0001f);
    EXPECT_EQ(l, r);
}

TEST(LimitAsLive, AQuietTakeComesBackLinedUpAtItsBandLevel) {
    // At -6 dB, 0.2 peaks reach the limiter at about 0.2: nothing to limit, and each sample comes
    // back where it was, scaled by the band level alone.
    const auto in = sine(9000, 0.2, 440.0);
    auto l = in;
    auto r = in;
    for (float& s : r) s = -s;
    const float reduction = limit_as_live(l, r, -6.0f, 48000.0);
    EXPECT_EQ(reduction, 0.0f);
    ASSERT_EQ(l.size(), in.size());
    const double level = std::pow(10.0, -6.0 / 20.0);
    for (std::size_t i = 0; i < in.size(); ++i) {
        ASSERT_NEAR(l[i], in[i] * level, 2e-6) << i;
        ASSERT_NEAR(r[i], -in[i] * level, 2e-6) << i;
    }
}

}  // namespace
