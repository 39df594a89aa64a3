#include "korvane_base/heap_trim.hpp"

#include <malloc.h>

namespace korvane_base {

void trim_heap() noexcept {
    // Once per process; mallopt takes the main arena's lock.
    static const bool fixed = ::mallopt(M_TRIM_THRESHOLD, TOP_KEPT) == 1;
    (void)fixed;
    (void)::malloc_trim(0);
}

}  // namespace korvane_base
