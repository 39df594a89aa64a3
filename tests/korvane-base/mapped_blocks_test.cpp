// Large blocks in mappings of their own: resident from the moment they are made, gone from the
// process the moment they are freed, and small blocks left to the heap.
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>

#include "korvane_base/fft.hpp"
#include "korvane_base/mapped_blocks.hpp"
#include "support/resident_pages.hpp"

namespace {

using korvane_base::MAPPED_FROM;

using korvane_test::resident_pages;
using korvane_test::whole_pages;

TEST(MappedBlocks, LargeBlocksAreResidentMappingsThatLeaveWhenFreed) {
    if (!korvane_base::MAPS_BLOCKS) GTEST_SKIP() << "under AddressSanitizer every block stays in its heap";
    struct Case {
        std::size_t bytes;
        std::size_t align;
        bool mapped;
    };
    const Case cases[] = {
        {MAPPED_FROM - 1, 16, false},
        {1000, 64, false},
        {MAPPED_FROM, 16, true},
        {3 * MAPPED_FROM + 5, 64, true},
        {(std::size_t{8} << 20) + 1, 4096, true},
        {MAPPED_FROM, 8192, false},  // aligned past a page: the heap's aligned blocks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes aligned to " << c.align);
        const std::size_t before = korvane_base::mapped_bytes();
        auto* block = static_cast<unsigned char*>(korvane_base::allocate_block(c.bytes, c.align));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % c.align, 0u);
        block[0] = 1;
        block[c.bytes - 1] = 2;
        EXPECT_EQ(korvane_base::mapped_bytes() - before, c.mapped ? c.bytes : 0u);
        if (c.mapped) {
            // Written by the system when it was made: no page is first met by its user.
            EXPECT_EQ(resident_pages(block, c.bytes), whole_pages(block, c.bytes));
        }
        korvane_base::free_block(block, c.bytes, c.align);
        EXPECT_EQ(korvane_base::mapped_bytes(), before);
        // Given back to the system, not kept for later: the range is no longer in the process.
        if (c.mapped) {
            EXPECT_EQ(resident_pages(block, c.bytes), -1);
        }
    }
}

TEST(MappedBlocks, ContainersTakeAndGiveBackTheirLargeStorage) {
    if (!korvane_base::MAPS_BLOCKS) GTEST_SKIP() << "under AddressSanitizer every block stays in its heap";
    const std::size_t before = korvane_base::mapped_bytes();
    const std::complex<float>* spectrum = nullptr;
    {
        korvane_base::fft::AlignedVector<std::complex<float>> parts(1 << 16);
        spectrum = parts.data();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(spectrum) % korvane_base::fft::kAlignment, 0u);
        EXPECT_EQ(korvane_base::mapped_bytes() - before, parts.size() * sizeof(parts[0]));
        korvane_base::MappedVector<double> small(8);
        EXPECT_EQ(korvane_base::mapped_bytes() - before, parts.size() * sizeof(parts[0]));
    }
    EXPECT_EQ(korvane_base::mapped_bytes(), before);
    EXPECT_EQ(resident_pages(spectrum, (1 << 16) * sizeof(std::complex<float>)), -1);
}

}  // namespace
