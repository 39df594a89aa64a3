#pragma once
#include <cstddef>
#include <vector>

namespace korvane_base {

// Has the system map every page under [p, p + bytes) writable now, on the calling thread, without
// changing what they hold; false when it cannot (the caller then writes them itself).
bool populate(const void* p, std::size_t bytes) noexcept;

// Has every page under [p, p + bytes) mapped now: populate, or else one byte of each page
// written. For storage that holds no object yet (reserved room), whose bytes nobody reads.
void touch_unused(void* p, std::size_t bytes) noexcept;

// Gives the whole pages inside [p, p + bytes) back to the system (a page shared with a neighbour
// stays): their contents are dropped and read as zeros from then on, until written again. Only
// for room nobody will read for what it held; a system call, never on a real-time thread.
void give_back(const void* p, std::size_t bytes) noexcept;

// Reserves room for `n` entries of `v` and has every page of its room (its whole capacity, which
// may hold more) mapped on the calling thread: a real-time thread that later fills the room then
// meets no page for the first time (the system maps a reserved page only when it is first
// written, and that fault is costly). The entries `v` holds are kept. Allocates.
template <class T, class A>
void reserve_touched(std::vector<T, A>& v, std::size_t n) {
    const std::size_t size = v.size();
    if (n < v.capacity()) n = v.capacity();
    if (n <= size) return;
    v.reserve(n);
    touch_unused(v.data() + size, (n - size) * sizeof(T));
}

}  // namespace korvane_base
