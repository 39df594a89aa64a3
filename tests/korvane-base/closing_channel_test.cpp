/*
 * Checks a channel that hands each item to one of several waiting threads until it is closed. A
 * close ends the waits and drops what is still queued, so a test that wants its items has to
 * receive them before closing. The one-hour deadlines belong to waits that must end early; a call
 * that missed the close or the item would hang the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "korvane_base/closing_channel.hpp"

using korvane_base::ClosingChannel;

namespace {

TEST(ClosingChannel, EveryItemReachesExactlyOneReceiver) {
    constexpr int SENDERS = 3, RECEIVERS = 4, EACH = 2000;
    ClosingChannel<std::uint32_t> ch;
    // One vector per receiver needs no lock, as they are read only after the threads are joined.
    std::vector<std::vector<std::uint32_t>> got(RECEIVERS);
    std::atomic<int> taken{0};
    std::vector<std::thread> receivers;
    for (int r = 0; r < RECEIVERS; ++r)
        receivers.emplace_back([&ch, &taken, &mine = got[r]] {
            while (const auto x = ch.receive()) {
                mine.push_back(*x);
                ++taken;
            }
        });
    std::vector<std::thread> senders;
    for (int s = 0; s < SENDERS; ++s)
        senders.emplace_back([&ch, s] {
            // Sender s sends s * 2000 to s * 2000 + 1999, together 0 to 5999 with no repeats.
            // After sorting, a lost or doubled item shows as a value unlike its index.
            for (int i = 0; i < EACH; ++i) ch.send(static_cast<std::uint32_t>(s * EACH + i));
        });
    for (auto& t : senders) t.join();
    // The receivers never stop on their own: the close comes once everything was taken.
    while (taken.load() < SENDERS * EACH) std::this_thread::yield();
    ch.close();
    for (auto& t : receivers) t.join();

    std::vector<std::uint32_t> all;
    for (const auto& g : got) all.insert(all.end(), g.begin(), g.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(SENDERS * EACH));
    for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i);
}

TEST(ClosingChannel, ClosingWakesWaitersAndRefusesEverythingAfter) {
    ClosingChannel<int> ch;
    ASSERT_TRUE(ch.send(1));
    std::thread waiter([&ch] {
        EXPECT_EQ(ch.receive(), 1);
        EXPECT_FALSE(ch.receive());  // woken by the close
    });
    // Time for the waiter to take the 1 and block again; a close before that would drop the 1.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ch.close();
    waiter.join();
    EXPECT_FALSE(ch.send(2));
    EXPECT_FALSE(ch.try_receive());
    EXPECT_FALSE(ch.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1)));
}

TEST(ClosingChannel, ItemsQueuedAtTheCloseAreNotHandedOut) {
    ClosingChannel<int> ch;
    ASSERT_TRUE(ch.send(1));
    ch.close();
    EXPECT_FALSE(ch.receive());
}

TEST(ClosingChannel, AWaitEndsAtItsDeadlineOrAtTheItem) {
    ClosingChannel<int> ch;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(ch.receive_until(before + std::chrono::milliseconds(5)));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(5));
    std::thread sender([&ch] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ch.send(7);
    });
    EXPECT_EQ(ch.receive_until(std::chrono::steady_clock::now() + std::chrono::hours(1)), 7);
    sender.join();
}

}  // namespace
