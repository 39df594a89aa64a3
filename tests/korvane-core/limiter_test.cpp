/*
 * Checks the stereo limiter by feeding it made-up signals and comparing output and reported gains
 * frame by frame. The limiter works in place and its output is its input one look-ahead later, 240
 * frames at 48 kHz, so expected samples are looked up at an index shifted by that much. Both the
 * plain mode and the slower-releasing live mode are covered. A limiter carries state from block to
 * block, so comparisons start from fresh instances.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>
#include <vector>

#include "korvane_core/loudness/limiter.hpp"
#include "korvane_base/splitmix.hpp"
#include "support/alloc_counter.hpp"

namespace {

using korvane_core::loudness::Limiter;

constexpr double RATE = 48000.0;
// About -1 dB. The live mode is created without a ceiling of its own, yet its output is held
// against this value too.
constexpr float CEILING = 0.891f;

// The signals hold the limiter's output, gains has one value per frame, and smallest is the lowest
// gain that the calls returned.
struct Run {
    std::vector<float> left, right, gains;
    float smallest;
};

// Runs whole signals through a limiter in blocks of `block` frames.
Run run(Limiter& lim, std::vector<float> left, std::vector<float> right, std::size_t block = 1024,
        float gain = 1.0f) {
    // The signals are taken by value and overwritten in place, so a caller's input stays available
    // for comparison.
    Run r{std::move(left), std::move(right), {}, 1.0f};
    // Real gains lie in 0 to 1, so a frame whose gain was not written stands out as -1.
    r.gains.assign(r.left.size(), -1.0f);
    for (std::size_t at = 0; at < r.left.size(); at += block) {
        // The last block may be shorter: 5000 frames in blocks of 333 end with one of 5.
        const std::size_t n = std::min(block, r.left.size() - at);
        // The same gain at both ends of the block means no ramp, so cutting a signal into blocks
        // does not change what goes in.
        const float g = lim.run(std::span(r.left).subspan(at, n), std::span(r.right).subspan(at, n), gain, gain,
                                std::span(r.gains).subspan(at, n));
        r.smallest = std::min(r.smallest, g);
    }
    return r;
}

float db(float gain) { return 20.0f * std::log10(gain); }

// Five milliseconds are rounded down: 44100 Hz gives 220.5 and thus 220, and 199 Hz gives 0.995,
// which the minimum lifts to 1. Zero, negative and NaN rates also end at one frame.
TEST(Limiter, LookAheadIsFiveMillisecondsAndAtLeastOneFrame) {
    const struct {
        double rate;
        std::size_t frames;
    } cases[] = {
        {48000, 240}, {44100, 220}, {96000, 480}, {100, 1}, {199, 1}, {400, 2},
        {0, 1}, {-48000, 1}, {std::numeric_limits<double>::quiet_NaN(), 1},
    };
    for (const auto& c : cases) {
        auto lim = Limiter::with_ceiling(c.rate, CEILING);
        EXPECT_EQ(lim.lookahead(), c.frames) << c.rate;
        // Whatever the rate, the output is the input one look-ahead later and the gain stays in 0..1.
        std::vector<float> signal(8, 0.0f);
        signal[0] = 4.0f;
        const auto r = run(lim, signal, signal);
        for (float g : r.gains) {
            EXPECT_GE(g, 0.0f) << c.rate;
            EXPECT_LE(g, 1.0f) << c.rate;
        }
        // With 8 frames of signal the impulse comes out only where the look-ahead is shorter than
        // that, which here means one or two frames.
        if (c.frames < signal.size()) {
            EXPECT_EQ(r.left[c.frames], CEILING) << c.rate;
        }
    }
}

TEST(Limiter, ImpulseLeavesAtTheCeilingAndTheGainRecovers) {
    auto lim = Limiter::with_ceiling(RATE, CEILING);
    std::vector<float> signal(48000, 0.0f);
    signal[100] = 1.0f;
    const auto r = run(lim, signal, signal);
    for (std::size_t j = 0; j < signal.size(); ++j) {
        // The impulse enters at 100 and leaves 240 frames later, at 340. Its height is 1, so the
        // gain there equals the ceiling itself.
        const float expected = j == 340 ? CEILING : 0.0f;
        ASSERT_EQ(r.left[j], expected) << j;
        ASSERT_EQ(r.right[j], expected) << j;
    }
    EXPECT_EQ(r.gains[340], CEILING);
    EXPECT_EQ(r.smallest, CEILING);
    // Gliding down over the look-ahead before the peak leaves, then releasing.
    EXPECT_EQ(r.gains[99], 1.0f);
    // The gain starts to fall on the very frame the peak enters, long before it leaves, so there
    // is no sudden step.
    EXPECT_LT(r.gains[100], 1.0f);
    for (std::size_t j = 341; j < signal.size(); ++j) ASSERT_GE(r.gains[j], r.gains[j - 1]) << j;
    // 200 ms release: about 1 - (1 - 0.891) / e after one time constant.
    const float one_tau = r.gains[580 + 9600];
    // The release is timed from frame 580, one more look-ahead after the peak has left, and 9600
    // frames are 200 ms. The expected gain is 1 - 0.109 / 2.718, about 0.960.
    EXPECT_NEAR(one_tau, 1.0f - (1.0f - CEILING) / std::exp(1.0f), 0.002f);
    EXPECT_GT(r.gains.back(), 0.99f);
}

TEST(Limiter, QuietSignalPassesThroughDelayedAndUntouched) {
    auto lim = Limiter::with_ceiling(RATE, CEILING);
    korvane_base::SplitMix64 rng(3);
    std::vector<float> left(5000), right(5000);
    for (std::size_t j = 0; j < left.size(); ++j) {
        left[j] = static_cast<float>(rng.uniform() - 0.5);
        right[j] = static_cast<float>(rng.uniform() - 0.5);
    }
    left[700] = 0.5f;  // the impulse at 0.5: far under the ceiling
    // A block length of 333 does not line up with the look-ahead of 240, so the delay has to carry
    // over between calls.
    const auto r = run(lim, left, right, 333);
    EXPECT_EQ(r.smallest, 1.0f);
    for (std::size_t j = 0; j < left.size(); ++j) {
        ASSERT_EQ(r.gains[j], 1.0f) << j;
        // Compared bit for bit: a gain of exactly 1 must not alter a sample. The first 240 frames
        // are the empty delay.
        ASSERT_EQ(r.left[j], j < 240 ? 0.0f : left[j - 240]) << j;
        ASSERT_EQ(r.right[j], j < 240 ? 0.0f : right[j - 240]) << j;
    }
}

TEST(Limiter, InputGainRampsAcrossTheBlock) {
    auto lim = Limiter::with_ceiling(100.0, 10.0f);  // one frame of look-ahead, nothing limited
    // The fifth frame is silent and only serves to push the fourth one out of the delay.
    std::vector<float> left{1, 1, 1, 1, 0}, right{2, 2, 2, 2, 0};
    EXPECT_EQ(lim.run(std::span(left).first(4), std::span(right).first(4), 0.0f, 1.0f), 1.0f);
    lim.run(std::span(left).last(1), std::span(right).last(1), 1.0f, 1.0f);
    // The gain climbs by a quarter per frame, 0, 0.25, 0.5, 0.75; the end value 1 belongs to the
    // next block's first frame. Of the two leading zeros, one is the empty delay and the other the
    // first sample times 0.
    EXPECT_EQ(left, (std::vector<float>{0, 0, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(right, (std::vector<float>{0, 0, 0.5f, 1.0f, 1.5f}));
}

TEST(Limiter, NonFiniteSamplesBecomeSilenceAndAreNoPeak) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        // A value can go bad before or after the input gain: in the last case 3e38 is finite, but
        // times 10 it overflows a float.
        float left, right, gain;
    } cases[] = {{nan, 0.3f, 1.0f}, {0.3f, inf, 1.0f}, {-inf, nan, 1.0f}, {0.3f, 0.2f, inf}, {3e38f, 0.05f, 10.0f}};
    for (const auto& c : cases) {
        auto lim = Limiter::with_ceiling(RATE, CEILING);
        std::vector<float> left(300, 0.0f), right(300, 0.0f);
        left[10] = c.left;
        right[10] = c.right;
        const auto r = run(lim, left, right, 1024, c.gain);
        // Judged per channel: a bad sample on one side becomes 0 while its finite partner passes
        // unchanged.
        const auto expect = [&](float x) { return std::isfinite(x * c.gain) ? x * c.gain : 0.0f; };
        EXPECT_EQ(r.left[250], expect(c.left)) << c.left << " " << c.right;
        EXPECT_EQ(r.right[250], expect(c.right)) << c.left << " " << c.right;
        // A bad sample must not pull the gain down, or the good channel would be ducked along with
        // it.
        EXPECT_EQ(r.smallest, 1.0f);
    }
}

TEST(Limiter, EmptyBlockChangesNothing) {
    auto lim = Limiter::with_ceiling(RATE, CEILING);
    auto twin = Limiter::with_ceiling(RATE, CEILING);
    std::vector<float> signal(600, 0.0f);
    signal[5] = 3.0f;
    // The peak at frame 5 leaves at 245, so after 600 frames the gain is still recovering. Any
    // disturbance of the state would show in what follows.
    auto first = run(lim, signal, signal, 100);
    run(twin, signal, signal, 100);
    // With no frames there is no gain to report, so the result is 1 even in the middle of a
    // release. The ramp up to 5 must leave no trace.
    EXPECT_EQ(lim.run({}, {}, 0.0f, 5.0f), 1.0f);
    // The limiter that saw the empty block continues exactly like its twin.
    const auto a = run(lim, signal, signal);
    const auto b = run(twin, signal, signal);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.gains, b.gains);
}

// The state carries from block to block whole: the running sum of the targets and its exact sum
// once per turn of the look-ahead, whose turns straddle blocks of every length here.
TEST(Limiter, BlocksOfAnyLengthGiveTheWholeRunsBits) {
    korvane_base::SplitMix64 rng(23);
    const std::size_t n = 96000;
    std::vector<float> left(n), right(n);
    for (std::size_t j = 0; j < n; ++j) {
        // Swings between 0.2 and 1.8, so the signal moves in and out of limiting many times.
        const double swell = 0.2 + 1.6 * std::fabs(std::sin(static_cast<double>(j) * 0.0002));
        left[j] = static_cast<float>(swell * rng.gaussian());
        right[j] = static_cast<float>(0.5 * swell * rng.gaussian());
    }
    for (const bool slow : {false, true}) {
        auto whole_lim = slow ? Limiter::live(RATE) : Limiter::with_ceiling(RATE, CEILING);
        const auto whole = run(whole_lim, left, right, n);
        // Guards the comparison below: on a signal that is hardly limited, equal results would
        // prove little.
        ASSERT_LT(whole.smallest, 0.5f) << "the signal is limited hard";
        // The lengths around 240 fall just short of the look-ahead, on it and just past it; 1 and
        // 7 split each of its turns over many calls.
        for (const std::size_t block : {std::size_t{1}, std::size_t{7}, std::size_t{239}, std::size_t{240},
                                        std::size_t{241}, std::size_t{1000}}) {
            auto lim = slow ? Limiter::live(RATE) : Limiter::with_ceiling(RATE, CEILING);
            const auto r = run(lim, left, right, block);
            EXPECT_EQ(r.left, whole.left) << "blocks of " << block << (slow ? ", slow" : "");
            EXPECT_EQ(r.right, whole.right) << "blocks of " << block << (slow ? ", slow" : "");
            EXPECT_EQ(r.gains, whole.gains) << "blocks of " << block << (slow ? ", slow" : "");
        }
    }
}

TEST(Limiter, OutputNeverExceedsTheCeiling) {
    korvane_base::SplitMix64 rng(11);
    for (bool slow : {false, true}) {
        auto lim = slow ? Limiter::live(RATE) : Limiter::with_ceiling(RATE, CEILING);
        std::vector<float> left(96000), right(96000);
        for (std::size_t j = 0; j < left.size(); ++j) {
            const double swell = 0.2 + 3.0 * std::fabs(std::sin(static_cast<double>(j) * 0.0002));
            left[j] = static_cast<float>(swell * rng.gaussian());
            right[j] = static_cast<float>(swell * rng.gaussian());
        }
        const auto r = run(lim, left, right, 512);
        for (std::size_t j = 0; j < left.size(); ++j) {
            // No tolerance: the ceiling is a hard bound, even for the last bit of a float.
            ASSERT_LE(std::fabs(r.left[j]), CEILING) << j << (slow ? " slow" : " plain");
            ASSERT_LE(std::fabs(r.right[j]), CEILING) << j << (slow ? " slow" : " plain");
        }
        EXPECT_LT(r.smallest, 0.5f);
    }
}

// Signals that push the mean of the look-ahead's targets to round just above ceiling / peak.
// Every output sample stays at or under the ceiling; every sample that is not held at the bound
// is exactly the delayed input times the reported gain, as without the bound.
TEST(Limiter, HardInputsNeverPassTheCeilingAndTheRestKeepsItsBits) {
    struct Case {
        const char* name;
        std::vector<float> signal;
        float gain_start;
        float gain_end;
    };
    const std::size_t n = 48000;
    std::vector<float> one_frame(n, 0.0f);
    one_frame[100] = 1.0052f;  // after silence: came out 0.891000032 without the bound
    std::vector<float> nyquist(n, 0.0f), rising(n), square(n);
    for (std::size_t j = 0; j < n; ++j) {
        // Bursts of 300 frames in every 900 with alternating sign. The height steps through seven
        // values from 1 to about 1.082, so the limiter's target keeps changing.
        if ((j / 300) % 3 == 0) nyquist[j] = (j % 2 == 0 ? 1.0f : -1.0f) * (1.0f + 0.0137f * static_cast<float>(j % 7));
        rising[j] = static_cast<float>(std::sin(static_cast<double>(j) * 0.05)) * (0.5f + static_cast<float>(j) / n);
        // Flips its sign every 240 frames, the length of the look-ahead.
        square[j] = (j / 240) % 2 == 0 ? 1.0f : -1.0f;
    }
    const Case cases[] = {
        {"one frame", one_frame, 1.0f, 1.0f},
        {"Nyquist bursts", nyquist, 1.0f, 1.0f},
        {"rising peaks under a gain ramp", rising, 0.7f, 2.3f},
        {"full-scale square", square, 1.0f, 1.0f},
    };
    for (const auto& c : cases) {
        for (const bool slow : {false, true}) {
            auto lim = slow ? Limiter::live(RATE) : Limiter::with_ceiling(RATE, CEILING);
            const std::size_t look = lim.lookahead();
            std::vector<float> left = c.signal, right = c.signal, gains(n);
            const float step = (c.gain_end - c.gain_start) / static_cast<float>(n);
            // The whole signal goes in as one block, so the gain ramp spans all n frames and one
            // step describes it.
            lim.run(left, right, c.gain_start, c.gain_end, gains);
            std::size_t held = 0;
            for (std::size_t j = look; j < n; ++j) {
                ASSERT_LE(std::fabs(left[j]), CEILING) << c.name << " frame " << j;
                // Computed in float and in this form on purpose, because the comparison below is
                // exact and another order of operations could round differently.
                const float in = c.signal[j - look] * (c.gain_start + static_cast<float>(j - look) * step);
                const float unbounded = in * gains[j];
                // The gain alone would carry this sample over the ceiling by a rounding error, so
                // the output must sit on the ceiling with the sample's own sign.
                if (std::fabs(unbounded) > CEILING) {
                    ++held;
                    EXPECT_EQ(left[j], std::copysign(CEILING, unbounded)) << c.name << " frame " << j;
                } else {
                    ASSERT_EQ(left[j], unbounded) << c.name << " frame " << j;
                }
                ASSERT_EQ(left[j], right[j]);
            }
            // Shows that the bound is really reached: exactly one sample, the impulse leaving at
            // 100 + 240, is held.
            if (std::string_view(c.name) == "one frame" && !slow) {
                EXPECT_EQ(held, 1u);
                EXPECT_EQ(left[100 + look], CEILING);
            }
        }
    }
}

// Seconds of signal limited by 10 dB, then silence: plain mode recovers within a few hundred
// milliseconds; slow mode comes back at about 5 dB per second. After one short, moderate peak both
// modes release alike.
TEST(Limiter, SlowModeReleasesSustainedLimitingAtFiveDbPerSecond) {
    // Ten dB above the ceiling, about 2.82, so the gain has to settle at -10 dB.
    const float loud = CEILING * std::pow(10.0f, 10.0f / 20.0f);
    const std::size_t end = 3 * 48000;
    // Four seconds of silence follow; at 5 dB per second the 10 dB need about two of them.
    std::vector<float> stretch(end + 4 * 48000, 0.0f);
    std::fill(stretch.begin(), stretch.begin() + end, loud);
    std::vector<float> peak(4 * 48000, 0.0f);
    peak[1000] = CEILING * std::pow(10.0f, 3.0f / 20.0f);

    auto plain = Limiter::with_ceiling(RATE, CEILING);
    auto slow = Limiter::live(RATE);
    const auto p = run(plain, stretch, stretch, 256);
    const auto s = run(slow, stretch, stretch, 256);
    EXPECT_NEAR(db(p.gains[end - 1]), -10.0f, 0.01f);
    EXPECT_NEAR(db(s.gains[end - 1]), -10.0f, 0.05f);

    // After the hold, slow mode rises by follow_rise_db per frame: -10 dB becomes about -5 dB
    // one second later and about -2.5 dB after one and a half.
    const std::size_t released = end + 2 * 240;
    EXPECT_NEAR(db(s.gains[released + 48000]), -5.0f, 0.3f);
    EXPECT_NEAR(db(s.gains[released + 72000]), -2.5f, 0.3f);
    // One second is five of the plain mode's 200 ms time constants, so hardly anything of the 10
    // dB is left.
    EXPECT_GT(db(p.gains[released + 48000]), -0.1f);
    for (std::size_t j = released + 1; j < released + 96000; ++j) ASSERT_GE(s.gains[j], s.gains[j - 1]) << j;
    // The slow mode must arrive at exactly 1 and not merely come close.
    EXPECT_EQ(s.gains.back(), 1.0f);

    auto plain_peak = Limiter::with_ceiling(RATE, CEILING);
    auto slow_peak = Limiter::live(RATE);
    const auto pp = run(plain_peak, peak, peak);
    const auto sp = run(slow_peak, peak, peak);
    for (std::size_t after : {4800u, 9600u, 24000u}) {
        // The peak leaves 240 frames after frame 1000 and the gain is held for 240 more, so the
        // release is compared 100, 200 and 500 ms after frame 1480.
        const std::size_t j = 1000 + 480 + after;
        EXPECT_NEAR(db(sp.gains[j]), db(pp.gains[j]), 0.1f) << after;
    }
    EXPECT_GT(sp.gains[1000 + 480 + 48000], 0.995f);
}

TEST(Limiter, RunAllocatesNothing) {
    for (bool slow : {false, true}) {
        auto lim = slow ? Limiter::live(RATE) : Limiter::with_ceiling(RATE, CEILING);
        std::vector<float> left(1024, 2.0f), right(1024, -3.0f), gains(1024);
        // Created after the limiter and the buffers, whose own allocations would otherwise be
        // counted.
        korvane_test::CountAllocations count;
        for (int i = 0; i < 20; ++i) lim.run(left, right, 0.5f, 1.5f, gains);
        EXPECT_EQ(count.tally(), korvane_test::Tally{});
    }
}

}  // namespace
