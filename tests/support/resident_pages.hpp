#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvane_test {

// The whole pages inside [p, p + bytes).
inline long whole_pages(const void* p, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page;
    const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page;
    return to > from ? static_cast<long>(to - from) : 0;
}

// How many of those pages the process has resident now; -1 when part of the range is not in the
// process at all (given back to the system).
inline long resident_pages(const void* p, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const long count = whole_pages(p, bytes);
    if (count == 0) return 0;
    std::vector<unsigned char> in(static_cast<std::size_t>(count));
    if (mincore(reinterpret_cast<void*>(from), static_cast<std::size_t>(count) * page, in.data()) != 0) return -1;
    long resident = 0;
    for (unsigned char state : in) resident += state & 1;
    return resident;
}

}  // namespace korvane_test
