#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

// A stable sort that works in a buffer the caller keeps, for the rendering thread: the standard
// library's stable sorts take a temporary buffer from the heap on every call. A merge sort gives
// the same order as any stable sort (equal elements keep their order), so it can replace one
// without changing a result.
namespace piano_engine::stream::synth {

template <class T, class Less>
void stable_sort_in(std::vector<T>& items, std::vector<T>& buffer, Less less) {
    const std::size_t n = items.size();
    if (n < 2) return;
    buffer.resize(n);
    T* from = items.data();
    T* to = buffer.data();
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            std::size_t a = lo, b = mid, o = lo;
            // Take from the right run only when strictly less: equal elements keep their order.
            while (a < mid && b < hi) to[o++] = less(from[b], from[a]) ? from[b++] : from[a++];
            while (a < mid) to[o++] = from[a++];
            while (b < hi) to[o++] = from[b++];
        }
        std::swap(from, to);
    }
    if (from != items.data()) std::copy(from, from + n, items.data());
}

}  // namespace piano_engine::stream::synth
