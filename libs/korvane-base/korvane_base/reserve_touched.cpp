/*
 * Works in whole pages through madvise: a range to be mapped is rounded outward so that all of it
 * is covered, a range to be dropped inward so that no neighbour loses its contents.
 */
#include "korvane_base/reserve_touched.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace korvane_base {

bool populate(const void* p, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    if (bytes == 0) return true;
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // Whole pages around the range: a page it shares with a neighbour is that neighbour's memory
    // too, and mapping it changes nothing there.
    const auto begin = reinterpret_cast<std::uintptr_t>(p) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes + page - 1) / page * page;
    return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0;
#else
    (void)p;
    (void)bytes;
    return false;
#endif
}

void touch_unused(void* p, std::size_t bytes) noexcept {
    if (populate(p, bytes)) return;
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* bytes_at = static_cast<volatile unsigned char*>(p);
    for (std::size_t at = 0; at < bytes; at += page) bytes_at[at] = 0;
    // The steps count from p, not from a page boundary: with 4096-byte pages, 5000 bytes at
    // address 4000 touch 4000 and 8096, and only this write reaches the third page.
    if (bytes != 0) bytes_at[bytes - 1] = 0;
}

void give_back(const void* p, std::size_t bytes) noexcept {
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
    // A range that holds no whole page ends at or before its rounded start, and nothing is
    // dropped.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace korvane_base
