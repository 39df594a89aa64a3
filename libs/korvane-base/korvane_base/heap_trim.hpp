#pragma once

namespace korvane_base {

// Gives the whole free pages of every heap arena back to the system (the C library's
// malloc_trim): what was freed between blocks still in use, and the free end of each arena.
// Pages given back are met again as fresh pages when the heap hands them out anew.
//
// Threads: any but a real-time one. It takes each arena's lock in turn while it walks the arena's
// free blocks, so a thread allocating from that arena meanwhile waits; its cost grows with the
// free memory it gives back (large blocks belong in mappings of their own, mapped_blocks.hpp).
void trim_heap() noexcept;

}  // namespace korvane_base
