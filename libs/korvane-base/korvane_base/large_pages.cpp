#include "korvane_base/large_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace korvane_base {

void advise_large_pages(const void* data, std::size_t bytes) noexcept {
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    // Only stretches wholly inside the buffer: the advice must not reach a neighbour's memory.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (bytes < 2 * huge || end <= begin) return;
    (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace korvane_base
