#include "korvane_base/heap_trim.hpp"

#include <malloc.h>

namespace korvane_base {

void trim_heap() noexcept {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Under a sanitizer the heap is the sanitizer's own: the C library's arenas hold nothing to
    // give back, and the library sets them up at their first trim without a lock, so two threads
    // trimming for the first time at once (engines built side by side) would walk one half set up.
#else
    // Once per process; mallopt takes the main arena's lock.
    static const bool fixed = ::mallopt(M_TRIM_THRESHOLD, TOP_KEPT) == 1;
    (void)fixed;
    (void)::malloc_trim(0);
#endif
}

}  // namespace korvane_base
