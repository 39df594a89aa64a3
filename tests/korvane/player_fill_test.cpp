// The output fill and the silent pacer, driven directly: what reaches the device, the clock,
// the statistics and the tap, and the pacer's schedule against a fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "korvane/player/output_fill.hpp"
#include "korvane/player/silent_pacer.hpp"
#include "korvane/player/spread.hpp"
#include "korvane_base/splitmix.hpp"
#include "support/alloc_counter.hpp"
#include "support/eventually.hpp"

namespace {

using namespace korvane::player;

constexpr double RATE = 48000.0;

// Frame i of the ring's audio: left and right differ, and no value is 0.
float left_of(std::uint64_t i) { return 0.001f * static_cast<float>(i % 500 + 1); }
float right_of(std::uint64_t i) { return -left_of(i); }

struct FillRig {
    std::shared_ptr<SpscRing<float>> ring = std::make_shared<SpscRing<float>>(26496);
    std::shared_ptr<Stats> stats = std::make_shared<Stats>();
    std::shared_ptr<OutputClock> clock = std::make_shared<OutputClock>(RATE, false);
    std::shared_ptr<WakeCounter> wake = std::make_shared<WakeCounter>();
    std::shared_ptr<SpscRing<float>> tap;
    std::unique_ptr<OutputFill> fill;
    std::uint64_t queued = 0;

    explicit FillRig(std::size_t tap_room = 0) {
        if (tap_room > 0) tap = std::make_shared<SpscRing<float>>(tap_room);
        fill = std::make_unique<OutputFill>(ring, stats, clock, wake, RATE, tap);
    }

    void put(std::size_t frames, float level = 0.0f) {
        for (std::size_t i = 0; i < frames; ++i, ++queued) {
            const float pair[2] = {level != 0.0f ? level : left_of(queued), level != 0.0f ? level : right_of(queued)};
            ASSERT_EQ(ring->push(pair), 2u);
        }
    }

    std::vector<float> call(std::size_t frames, std::size_t channels) {
        std::vector<float> out(frames * channels, 99.0f);
        (*fill)(out, channels);
        return out;
    }
};

TEST(OutputFill, TakesWhatTheRingHoldsAndPlaysSilenceForTheRest) {
    struct Case {
        const char* what;
        std::size_t in_ring, frames, channels;
        bool counting;
    };
    const Case cases[] = {
        {"empty ring, counting", 0, 480, 2, true},
        {"empty ring, not counting", 0, 480, 2, false},
        {"300 of 480 frames", 300, 480, 2, true},
        {"full fill", 600, 480, 2, true},
        {"6-channel device", 480, 480, 6, true},
        {"mono device", 480, 480, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FillRig rig;
        rig.stats->counting = c.counting ? 1 : 0;
        rig.stats->frames_asked = 1000;  // dropout positions count from the total before the call
        rig.put(c.in_ring);
        const std::uint32_t woken = rig.wake->value();
        const auto out = rig.call(c.frames, c.channels);

        const std::size_t n = std::min(c.in_ring, c.frames);
        for (std::size_t f = 0; f < c.frames; ++f) {
            for (std::size_t ch = 0; ch < c.channels; ++ch) {
                float want = 0.0f;
                if (f < n && ch == 0) want = left_of(f);
                if (f < n && ch == 1) want = right_of(f);
                ASSERT_EQ(out[f * c.channels + ch], want) << "frame " << f << " channel " << ch;
            }
        }
        EXPECT_EQ(rig.clock->frames_taken(), n);
        EXPECT_EQ(rig.clock->latest_fill().frames, n);
        EXPECT_EQ(rig.stats->frames_asked.load(), 1000 + c.frames);
        EXPECT_EQ(rig.stats->fill_calls.load(), 1u);
        EXPECT_EQ(rig.wake->value(), woken + 1);
        const bool dropout = n < c.frames && c.counting;
        EXPECT_EQ(rig.stats->dropouts.load(), dropout ? 1u : 0u);
        EXPECT_EQ(rig.stats->dropout_positions(), dropout ? std::vector<std::uint64_t>{1000 + n} : std::vector<std::uint64_t>{});
        EXPECT_EQ(rig.ring->available(), 2 * (c.in_ring - n));
    }
}

TEST(OutputFill, LargestFillCountsFromTheThirdCall) {
    FillRig rig;
    for (const std::size_t frames : {4000, 3000, 100, 700, 200}) rig.call(frames, 2);
    EXPECT_EQ(rig.stats->largest_fill(), 700u);
    EXPECT_EQ(rig.stats->fill_calls.load(), 5u);
}

TEST(OutputFill, DropoutListStopsAt4096Entries) {
    FillRig rig;
    rig.stats->counting = 1;
    for (int i = 0; i < 4100; ++i) rig.call(480, 2);
    EXPECT_EQ(rig.stats->dropouts.load(), 4100u);
    const auto positions = rig.stats->dropout_positions();
    ASSERT_EQ(positions.size(), 4096u);
    for (std::size_t k = 0; k < positions.size(); ++k) ASSERT_EQ(positions[k], 480 * k);
}

// Calls of a second each: one that follows the call before within half a second is the output
// catching up after a late wake-up, one that comes later finds the engine behind.
TEST(OutputFill, TellsACatchUpDropoutFromTheEngineFallingBehind) {
    // The second call is a catch-up only if it came within half a second of the first: a try that
    // a loaded machine held up longer between them is made again.
    std::optional<FillRig> rig;
    ASSERT_TRUE(korvane_test::eventually([&] {
        rig.emplace();
        const auto began = std::chrono::steady_clock::now();
        rig->call(480, 2);  // not counted; it only sets when the last call ended
        rig->stats->counting = 1;
        rig->call(48000, 2);
        return std::chrono::steady_clock::now() - began < std::chrono::milliseconds(500);
    }));
    EXPECT_EQ(rig->stats->dropouts.load(), 1u);
    EXPECT_EQ(rig->stats->dropouts_after_late_wake.load(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    rig->call(48000, 2);
    EXPECT_EQ(rig->stats->dropouts.load(), 2u);
    EXPECT_EQ(rig->stats->dropouts_after_late_wake.load(), 1u);
}

TEST(OutputFill, MuteFadesOver5MsOfTakenFramesOnly) {
    FillRig rig;
    const float step = static_cast<float>(1.0 / (0.005 * RATE));
    rig.stats->mute = 1;
    rig.put(480, 1.0f);
    auto out = rig.call(480, 2);
    // The gain moves one step before each taken frame: 240 frames reach silence.
    float gain = 1.0f;
    for (std::size_t f = 0; f < 480; ++f) {
        gain = std::max(gain - step, 0.0f);
        ASSERT_FLOAT_EQ(out[2 * f], gain) << f;
    }
    // 5 ms: silent after 240 frames, up to the rounding of 240 single-precision steps.
    EXPECT_LT(out[2 * 239], 1e-5f);
    EXPECT_EQ(out[2 * 240], 0.0f);
    EXPECT_GT(out[2 * 238], 0.004f);

    // Unmuted, an underrun's silence leaves the gain where it was...
    rig.stats->mute = 0;
    rig.call(480, 2);
    EXPECT_EQ(rig.fill->gain(), 0.0f);
    // ...and the next sound fades in over 240 frames.
    rig.put(480, 1.0f);
    out = rig.call(480, 2);
    gain = 0.0f;
    for (std::size_t f = 0; f < 480; ++f) {
        gain = std::min(gain + step, 1.0f);
        ASSERT_FLOAT_EQ(out[2 * f + 1], gain) << f;
    }
    EXPECT_EQ(rig.fill->gain(), 1.0f);
}

TEST(OutputFill, TapGetsWhatTheDeviceGotUntilItIsFull) {
    struct Case {
        const char* what;
        std::size_t channels, tap_room, in_ring;
    };
    const Case cases[] = {
        {"stereo", 2, 4000, 480},
        {"underrun silence included", 2, 4000, 100},
        {"mono: left twice", 1, 4000, 480},
        {"6 channels: the first two", 6, 4000, 480},
        {"tap nearly full: the first frames that fit", 2, 301, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FillRig rig(c.tap_room);
        rig.put(c.in_ring);
        const auto out = rig.call(480, c.channels);
        const std::size_t copied = std::min<std::size_t>(480, c.tap_room / 2);
        std::vector<float> tapped(2 * 480);
        ASSERT_EQ(rig.tap->pop(tapped), 2 * copied);
        for (std::size_t f = 0; f < copied; ++f) {
            ASSERT_EQ(tapped[2 * f], out[f * c.channels]);
            ASSERT_EQ(tapped[2 * f + 1], out[f * c.channels + (c.channels >= 2 ? 1 : 0)]);
        }
    }
}

// A fake monotonic clock for the pacer: sleeping jumps to the wake-up time, plus any lateness the
// test asks for. Every reading after the start is taken right after a fill.
struct FakeTime {
    std::uint64_t t = 0;
    std::uint64_t late_next = 0;
    std::vector<std::uint64_t> readings;

    PacerTime time() {
        return {[this] {
                    readings.push_back(t);
                    return t;
                },
                [this](std::uint64_t at) {
                    t = std::max(t, at) + late_next;
                    late_next = 0;
                }};
    }
};

constexpr std::uint64_t MS = 1'000'000;

TEST(SilentPacer, CallsTheFillOnAFixedScheduleAndCatchesUpAfterALateWake) {
    FillRig rig;
    FakeTime fake;
    fake.t = 5000 * MS;
    SilentPacer pacer(*rig.fill, RATE, fake.time());
    std::vector<std::uint64_t> want;
    for (int k = 0; k < 4; ++k) {
        pacer.pass();
        want.push_back(5000 * MS + k * 10 * MS);
    }
    // The wake-up after the fifth fill comes 35 ms late: the fills due at 50, 60, 70 and 80 ms
    // all happen at 85 ms, then the schedule goes on at 90 ms.
    fake.late_next = 35 * MS;
    for (int k = 4; k < 12; ++k) pacer.pass();
    for (const std::uint64_t at : {40, 85, 85, 85, 85, 90, 100, 110}) want.push_back(5000 * MS + at * MS);
    const std::vector<std::uint64_t> fills(fake.readings.begin() + 1, fake.readings.end());
    EXPECT_EQ(fills, want);
    EXPECT_EQ(rig.stats->frames_asked.load(), 12u * 480);
}

TEST(SilentPacer, NotesHowLateEachFillCame) {
    FillRig rig;
    FakeTime fake;
    Spread late(0.05);
    SilentPacer pacer(*rig.fill, RATE, fake.time(), &late);
    for (int k = 0; k < 4; ++k) pacer.pass();
    // As above: the fills due at 50, 60, 70 and 80 ms all come at 85 ms.
    fake.late_next = 35 * MS;
    for (int k = 4; k < 12; ++k) pacer.pass();
    EXPECT_EQ(late.count(), 12u);
    EXPECT_DOUBLE_EQ(late.worst(), 35.0);
    EXPECT_EQ(late.from(10.0), 3u);  // 35, 25 and 15 ms late
    EXPECT_EQ(late.from(5.0), 4u);
    EXPECT_DOUBLE_EQ(late.quantile(0.5), 0.05);  // most were on time: the first step's edge
}

// Steps of 0.01: the median, p99 and the largest value, values past the last step, NaN.
TEST(Spread, QuantilesAndTheLargestValue) {
    Spread s(0.01);
    EXPECT_EQ(s.quantile(0.5), 0.0);
    for (int i = 0; i < 49; ++i) s.note(0.004);
    s.note(std::nan(""));
    for (int i = 0; i < 49; ++i) s.note(0.25);
    s.note(7.0);  // beyond 400 steps of 0.01
    EXPECT_EQ(s.count(), 100u);
    EXPECT_DOUBLE_EQ(s.quantile(0.5), 0.01);
    EXPECT_DOUBLE_EQ(s.quantile(0.51), 0.26);
    EXPECT_DOUBLE_EQ(s.quantile(0.99), 0.26);
    EXPECT_DOUBLE_EQ(s.quantile(1.0), 7.0);
    EXPECT_DOUBLE_EQ(s.worst(), 7.0);
    EXPECT_EQ(s.from(0.25), 50u);
    EXPECT_EQ(s.from(5.0), 1u);
}

TEST(SilentPacer, OneMinuteTakes2880000FramesHoweverLateItWakes) {
    FillRig rig;
    FakeTime fake;
    SilentPacer pacer(*rig.fill, RATE, fake.time());
    korvane_base::SplitMix64 random(7);
    while (fake.t < 60'000 * MS) {
        fake.late_next = random.next() % (25 * MS);
        pacer.pass();
    }
    EXPECT_EQ(rig.stats->frames_asked.load(), 2'880'000u);
}

TEST(OutputFill, AllocatesAndFreesNothing) {
    FillRig plain;
    FillRig tapped(2 * 4 * 48000);
    FakeTime fake;
    SilentPacer pacer(*plain.fill, RATE, fake.time());
    fake.readings.reserve(100);
    plain.stats->counting = 1;
    plain.put(2000);
    tapped.put(2000);
    std::vector<float> out(480 * 6);

    korvane_test::CountAllocations count;
    for (int i = 0; i < 10; ++i) {
        (*plain.fill)(out, 2);
        (*tapped.fill)(out, 6);
        pacer.pass();
    }
    const auto tally = count.tally();
    EXPECT_EQ(tally.allocations, 0u);
    EXPECT_EQ(tally.frees, 0u);
    // The one lock on the path is the dropout list's, tried without waiting.
    EXPECT_GT(plain.stats->dropouts.load(), 0u);
}

}  // namespace
