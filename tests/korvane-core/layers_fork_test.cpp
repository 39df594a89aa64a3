// A process forked from one whose mixes have a housekeeper: the child's mixes work and what they
// retire is destroyed. The thread of the parent's housekeeper does not come along, and the fork
// may catch it, or any thread asking it something, holding its lock.
//
// Not in the ThreadSanitizer build: it does not support threads started after a fork of a
// process that has several.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_core/stream/layers.hpp"
#include "korvane_core/stream/layers/housekeeper.hpp"
#include "support/forked_child.hpp"
#include "support/test_engine.hpp"

namespace {

using korvane_core::stream::layers::housekeeper;
using korvane_core::stream::layers::LayerMix;
using korvane_core::stream::layers::LayerSettings;
using korvane_test::TestEngine;
using namespace std::chrono_literals;

// A mix whose one layer is retired and rings out (at 1024 frames a second, six blocks), then the
// process's housekeeper destroying it: 0 when it was destroyed, 1 when nothing did.
int ring_out_and_wait() {
    const std::uint64_t before = housekeeper().destroyed();
    {
        LayerMix mix(1024);
        mix.set(0, std::make_unique<TestEngine>(TestEngine::Options{.level = 1.0f, .source = TestEngine::Source::Constant}),
                LayerSettings{0.0f, 0.0f, 0xFFFF, 0});
        mix.retire(0, false);
        std::vector<float> left(1024), right(1024);
        for (int b = 0; b < 8; ++b) mix.process(left, right);
        // A bound only for a fault: the housekeeper looks every 10 ms.
        for (int look = 0; look < 3000 && housekeeper().destroyed() == before; ++look) std::this_thread::sleep_for(10ms);
    }
    return housekeeper().destroyed() > before ? 0 : 1;
}

TEST(HousekeeperFork, AForkedChildHasAHousekeeperOfItsOwn) {
    // The parent's housekeeper is running (and does what the children are to do), and another
    // thread takes its lock over and over.
    ASSERT_EQ(ring_out_and_wait(), 0) << "in the parent";
    LayerMix parent_mix(48000);
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    std::thread asking([&] {
        while (!stop.load()) {
            (void)housekeeper().destroyed();
            asked.fetch_add(1);
        }
    });
    // Not forked while that thread starts: AddressSanitizer's start of a thread takes locks of its
    // own allocator, which the child would then find held.
    while (asked.load() < 1000) std::this_thread::yield();

    constexpr int CHILDREN = 24;
    int ended_well = 0;
    for (int c = 0; c < CHILDREN; ++c) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(ring_out_and_wait());
        if (!korvane_test::forked_child_ended_well(pid, c)) break;
        ++ended_well;
    }
    stop = true;
    asking.join();
    EXPECT_EQ(ended_well, CHILDREN);
}

}  // namespace
