/*
 * One thread pushes and another pops through a ring, then a single thread drives it to its exact
 * limits, and ring_capacity is checked from zero to the largest delay. Push and pop return how
 * many items they moved, which may be fewer than asked, so the threaded test advances by those
 * counts.
 */
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/player/live_event.hpp"
#include "korvane/player/spsc_ring.hpp"

namespace {

using korvane::player::SpscRing;

TEST(SpscRing, TwoThreadsPassTenMillionFloatsInOddPiecesInOrder) {
    // The producer pushes pieces of 1, 3, 7, … floats and the consumer pops pieces of other odd
    // sizes, so every wrap position of a ring whose capacity is no power of two is crossed.
    constexpr std::uint32_t TOTAL = 10'000'000;
    SpscRing<float> ring(26496 + 3);
    std::thread producer([&] {
        std::vector<float> piece(997);
        std::uint32_t next = 0;
        std::size_t size = 1;
        while (next < TOTAL) {
            const std::size_t n = std::min<std::size_t>(size, TOTAL - next);
            // A float holds every whole number up to 16'777'216 exactly and TOTAL stays below
            // that, so the consumer can compare with ==.
            for (std::size_t i = 0; i < n; ++i) piece[i] = static_cast<float>((next + i) % 16'777'216);
            // A nearly full ring takes only part of a piece; the rest is offered again before the
            // next piece, which keeps the order.
            std::size_t pushed = 0;
            while (pushed < n) pushed += ring.push(std::span<const float>(piece).subspan(pushed, n - pushed));
            next += static_cast<std::uint32_t>(n);
            size = size >= 995 ? 1 : size + 2;
        }
    });
    std::vector<float> piece(1013);
    std::uint32_t expected = 0;
    std::size_t size = 5;
    bool in_order = true;
    while (expected < TOTAL) {
        const std::size_t n = ring.pop(std::span<float>(piece).first(size));
        for (std::size_t i = 0; i < n; ++i) {
            in_order = in_order && piece[i] == static_cast<float>(expected % 16'777'216);
            ++expected;
        }
        size = size >= 1011 ? 5 : size + 2;
    }
    producer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(ring.available(), 0u);
}

TEST(SpscRing, HoldsExactlyItsCapacity) {
    SpscRing<int> ring(5);
    const std::vector<int> items{1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(ring.push(items), 5u);
    EXPECT_EQ(ring.free_space(), 0u);
    EXPECT_FALSE(ring.try_push(8));
    EXPECT_EQ(ring.try_pop(), 1);
    // The slot freed by popping 1 takes the 9, which must come out last, after 2 to 5.
    EXPECT_TRUE(ring.try_push(9));
    std::vector<int> out(10);
    ASSERT_EQ(ring.pop(out), 5u);
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 5), (std::vector<int>{2, 3, 4, 5, 9}));
    EXPECT_FALSE(ring.try_pop().has_value());
}

TEST(RingCapacity, TwiceTheDelayPlusTheMarginSaturating) {
    using korvane::player::ring_capacity;
    EXPECT_EQ(ring_capacity(960), 26496u);
    EXPECT_EQ(ring_capacity(0), 24576u);
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    // MAX - 24576 is odd, so halving drops one and doubling gives MAX - 1; one frame more would
    // overflow, and the result stays at MAX.
    EXPECT_EQ(ring_capacity((MAX - 24576) / 2), MAX - 1);
    EXPECT_EQ(ring_capacity((MAX - 24576) / 2 + 1), MAX);
    EXPECT_EQ(ring_capacity(MAX), MAX);
}

}  // namespace
