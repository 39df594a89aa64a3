/*
 * Tests a clock that derives the current sample time from the latest audio fill, and a counter
 * that threads can wait on. Without a host, the clock takes the last published pair of frames and
 * nanoseconds and counts on from it at the sample rate; with a host it reports the frames taken.
 * Two tests run a second thread, one to publish while the main thread reads and one to block until
 * a bump.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "korvane/player/output_clock.hpp"
#include "korvane/player/wake_counter.hpp"

namespace {

using korvane::player::OutputClock;

TEST(OutputClock, SampleTimeFromTheLatestFill) {
    struct Case {
        const char* what;
        bool host;
        std::uint64_t taken, fill_frames, fill_ns, t_ns, expected;
    };
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    // At 48 kHz, 20'833 ns is 0.99998 frames and adds nothing, while 20'834 ns is 1.00003 and adds
    // one.
    const Case cases[] = {
        {"before the first fill", false, 0, 0, 0, 0, 0},
        {"one second after a fill", false, 0, 4800, 1'000'000'000, 2'000'000'000, 4800 + 48000},
        {"rounded down", false, 0, 100, 0, 20'833, 100},  // 0.99998 frames
        {"one whole frame", false, 0, 100, 0, 20'834, 101},
        {"a fill later than now counts no time", false, 0, 700, 5'000'000, 1'000'000, 700},
        {"saturates", false, 0, MAX - 10, 0, 1'000'000'000, MAX},
        {"host: frames taken, whatever the time", true, 12345, 999, 0, 9'000'000'000, 12345},
    };
    for (const auto& c : cases) {
        OutputClock clock(48000.0, c.host);
        // Every row makes both calls. In the host row the fill alone would give 999 + 9 × 48000 =
        // 432999, so 12345 shows that it is ignored.
        clock.take(c.taken);
        clock.publish(c.fill_frames, c.fill_ns);
        EXPECT_EQ(clock.now_at(c.t_ns), c.expected) << c.what;
    }
}

TEST(OutputClock, NoSampleTimeBeforeTheFirstFill) {
    // A slow device fills first 5 s after the start: until then the time stays 0, and from then
    // on it counts from that fill, never stepping back.
    OutputClock clock(48000.0, false);
    EXPECT_EQ(clock.now_at(5'000'000'000), 0u);
    EXPECT_EQ(clock.now(), 0u);
    // A fill of 0 frames still counts as the first fill: one second later the time is 48000, not
    // 0.
    clock.publish(0, 5'000'000'000);
    EXPECT_EQ(clock.now_at(5'000'000'000), 0u);
    EXPECT_EQ(clock.now_at(6'000'000'000), 48000u);
}

TEST(OutputClock, AReaderNeverMixesTwoFills) {
    // Each fill publishes frames = 1000 × n at time n ms: any mixed pair would break the
    // relation between the two numbers.
    OutputClock clock(48000.0, false);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (std::uint64_t n = 1; n <= 2'000'000; ++n) clock.publish(1000 * n, 1'000'000 * n);
        stop = true;
    });
    // Gathered in a flag because an ASSERT would return while `writer` is still joinable, and
    // destroying such a thread ends the program.
    bool consistent = true;
    while (!stop) {
        const auto f = clock.latest_fill();
        consistent = consistent && f.frames * 1000 == f.time_ns;
    }
    writer.join();
    EXPECT_TRUE(consistent);
    EXPECT_EQ(clock.latest_fill().frames, 2'000'000'000u);
}

TEST(WakeCounter, ABumpWakesAWaiterAndAWaitEndsAtItsLimit) {
    korvane::player::WakeCounter counter;
    const auto start = std::chrono::steady_clock::now();
    // Nothing bumps the counter here, so the wait has to run to its limit.
    counter.wait_for_change(counter.value(), std::chrono::milliseconds(2));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2));

    // Read before the thread starts, so a bump that arrives before the waiter blocks is not lost:
    // the value already differs from `seen`. The loop also covers a wait that returns early.
    const auto seen = counter.value();
    std::thread waiter([&] {
        while (counter.value() == seen) counter.wait_for_change(seen, std::chrono::seconds(10));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto bumped = std::chrono::steady_clock::now();
    counter.bump();
    waiter.join();
    // The bound is half the waiter's 10-second limit, so a waiter that missed the bump and left by
    // timeout would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - bumped, std::chrono::seconds(5));
    EXPECT_EQ(counter.value(), seen + 1);
}

}  // namespace
