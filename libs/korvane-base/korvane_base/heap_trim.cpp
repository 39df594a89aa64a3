#include "korvane_base/heap_trim.hpp"

#include <malloc.h>

namespace korvane_base {

void trim_heap() noexcept { (void)::malloc_trim(0); }

}  // namespace korvane_base
