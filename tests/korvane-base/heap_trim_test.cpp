// What a thread frees goes back to the system with the next trim, its arena's free end included,
// even after the allocator has seen a large block come and go.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "korvane_base/heap_trim.hpp"
#include "support/resident_pages.hpp"

namespace {

using korvane_test::resident_pages;
using korvane_test::whole_pages;

TEST(HeapTrim, WhatAnEndedThreadFreedLeavesTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "under AddressSanitizer the heap is the sanitizer's";
#endif
    // A process trims first after building its first engine, long before its threads end.
    korvane_base::trim_heap();
    // A large block through the heap and back: left to itself, the allocator would then keep up
    // to twice its size at the free end of every arena.
    constexpr std::size_t LARGE = std::size_t{16} << 20;
    auto* large = static_cast<char*>(std::malloc(LARGE));
    ASSERT_NE(large, nullptr);
    std::memset(large, 1, LARGE);
    std::free(large);

    // A worker's blocks, written and freed on it (so in its own arena), then the worker ends.
    constexpr std::size_t BLOCK = 8 << 10, COUNT = 1024;
    std::vector<char*> blocks(COUNT);
    std::thread([&] {
        for (char*& b : blocks) {
            b = static_cast<char*>(std::malloc(BLOCK));
            if (b != nullptr) std::memset(b, 1, BLOCK);
        }
        for (char* b : blocks) std::free(b);
    }).join();
    korvane_base::trim_heap();

    long pages = 0, resident = 0;
    for (char* b : blocks) {
        ASSERT_NE(b, nullptr);
        pages += whole_pages(b, BLOCK);
        // A range no longer mapped at all has gone back as well.
        resident += std::max(0L, resident_pages(b, BLOCK));
    }
    ASSERT_GT(pages, 0);
    // What the arena keeps at its free end, and a few pages the blocks' neighbours share.
    const long kept = korvane_base::TOP_KEPT / 4096 + 32;
    EXPECT_LE(resident, kept) << resident << " of " << pages << " pages of freed blocks still resident";
}

}  // namespace
