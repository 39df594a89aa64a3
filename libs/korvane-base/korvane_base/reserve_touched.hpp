#pragma once
#include <cstddef>
#include <vector>

namespace korvane_base {

// Reserves room for `n` entries of `v` and writes every page of it once, on the calling thread:
// a real-time thread that later fills the room then meets no page for the first time (the system
// maps a reserved page only when it is first written, and that costs a fault). The entries `v`
// holds are kept; T must be default-constructible. Allocates.
template <class T, class A>
void reserve_touched(std::vector<T, A>& v, std::size_t n) {
    const std::size_t size = v.size();
    if (n <= size) return;
    v.reserve(n);
    v.resize(n);
    v.resize(size);
}

}  // namespace korvane_base
