// Reserved room mapped before a real-time thread fills it, for entries of any type.
#include <gtest/gtest.h>

#include <vector>

#include "korvane_base/reserve_touched.hpp"
#include "support/resident_pages.hpp"

namespace {

// A type with no default constructor, as a rendering list's entries may be.
struct Entry {
    explicit Entry(int v) : value(v) {}
    double value;
    char pad[56];
};

TEST(ReserveTouched, EveryPageOfTheRoomIsMappedAndTheEntriesKept) {
    // Past the largest block the heap keeps in its arenas, so that the room comes fresh from
    // the system rather than from pages the heap has used before.
    constexpr std::size_t ROOM = (std::size_t{64} << 20) / sizeof(Entry);
    std::vector<Entry> list;
    list.emplace_back(7);
    list.emplace_back(8);
    korvane_base::reserve_touched(list, ROOM);
    ASSERT_GE(list.capacity(), ROOM);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].value, 7);
    EXPECT_EQ(list[1].value, 8);
    const std::size_t bytes = (list.capacity() - 2) * sizeof(Entry);
    EXPECT_EQ(korvane_test::resident_pages(list.data() + 2, bytes), korvane_test::whole_pages(list.data() + 2, bytes));
}

}  // namespace
