#pragma once

namespace korvane_base {

// Gives the whole free pages of every heap arena back to the system (the C library's
// malloc_trim): what was freed between blocks still in use, and the free end of each arena.
// Pages given back are met again as fresh pages when the heap hands them out anew.
//
// malloc_trim shrinks only the main arena's free end; the arena of another thread (a look-ahead
// worker, a building thread) gives its free end back only when a free leaves it larger than the
// allocator's trim threshold. Left to itself the allocator raises that threshold to twice the
// largest mapped block freed so far, up to 64 MiB, so that every arena a thread ever used could
// keep that much resident long after all in it was freed, its thread gone. The first call therefore fixes the threshold at TOP_KEPT: from then on each arena's free end
// goes back as it is freed, on whichever thread frees it. That is a setting of the whole
// process (in a plug-in, the host's too): the allocator no longer moves its mapping threshold
// either, which stays where it stood at that first call.
//
// Under AddressSanitizer or ThreadSanitizer, whose allocators keep the heap, it does nothing.
//
// Threads: any but a real-time one. It takes each arena's lock in turn while it walks the arena's
// free blocks, so a thread allocating from that arena meanwhile waits; its cost grows with the
// free memory it gives back (large blocks belong in mappings of their own, mapped_blocks.hpp).
void trim_heap() noexcept;

// The free end an arena keeps after a free, once trim_heap has run: a thread's blocks freed and
// made again soon after (a building thread's temporaries, a host's own buffers) mostly stay.
inline constexpr int TOP_KEPT = 512 << 10;

}  // namespace korvane_base
