#pragma once
#include <cstddef>
#include <new>
#include <vector>

namespace korvane_base {

// Large blocks in mappings of their own, given back to the system when they are freed.
//
// The C library's allocator keeps what is freed for later use. A large block freed between blocks
// still in use stays resident until someone trims the arenas, and once one large block has gone
// back to the system the allocator raises its threshold, so that later large blocks stay in the
// arenas as well. Engines hold hundreds of megabytes in blocks of tens of kilobytes and more,
// built on one thread and destroyed on another; in the arenas much of that would stay behind
// after they are gone. Blocks of MAPPED_FROM bytes or more made here are mappings of their own
// instead, whatever the allocator's settings (which inside a plug-in host are the host's, not
// ours): every page is mapped and written when the block is made, so a real-time thread that
// later fills it meets no page for the first time, and freeing the block gives its pages back at
// once. Smaller blocks come from the heap as usual.
//
// A block made `unwritten` is a mapping of its own all the same, but its pages come in only as they
// are first written (or populated, see populate in reserve_touched.hpp): room that may never be
// filled costs nothing until it is, and whoever fills it pays for the pages it reaches.
//
// Under AddressSanitizer every block comes from the heap, where the sanitizer checks each access
// against the block's bounds.
//
// Threads: any. Making and freeing a mapped block are system calls, and making one writes every
// page: never on a real-time thread (as for any allocation).

// The smallest block that gets a mapping of its own: sixteen pages.
inline constexpr std::size_t MAPPED_FROM = std::size_t{64} << 10;

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool MAPS_BLOCKS = false;
#else
inline constexpr bool MAPS_BLOCKS = true;
#endif

// How a mapped block's pages come in: all when it is made, or each when first written.
enum class Pages : bool { Written, Unwritten };

// A block of `bytes` aligned to `align` (a power of two): a mapping of its own, every page of it
// written unless `pages` says otherwise, from MAPPED_FROM bytes on (with `align` at most 4096);
// from the heap otherwise. Throws std::bad_alloc when the system refuses.
void* allocate_block(std::size_t bytes, std::size_t align = alignof(std::max_align_t), Pages pages = Pages::Written);
// Frees a block of allocate_block with the same size and alignment.
void free_block(void* block, std::size_t bytes, std::size_t align = alignof(std::max_align_t)) noexcept;

// Bytes in mapped blocks now, over the whole process: live memory that the heap's own figures
// (mallinfo2) do not count.
std::size_t mapped_bytes() noexcept;

// An allocator over allocate_block, aligned to at least `Align`, its blocks' pages as `P` says.
template <class T, std::size_t Align = alignof(T), Pages P = Pages::Written>
struct MappedAllocator {
    using value_type = T;
    static constexpr std::size_t ALIGN = Align > alignof(T) ? Align : alignof(T);
    template <class U>
    struct rebind {
        using other = MappedAllocator<U, Align, P>;
    };

    MappedAllocator() noexcept = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U, Align, P>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_block(n * sizeof(T), ALIGN, P));
    }
    void deallocate(T* p, std::size_t n) noexcept { free_block(p, n * sizeof(T), ALIGN); }

    template <class U>
    bool operator==(const MappedAllocator<U, Align, P>&) const noexcept {
        return true;
    }
};

template <class T>
using MappedVector = std::vector<T, MappedAllocator<T>>;
// The same with room whose pages come in as they are first written: for room reserved for the
// largest case, mapped where it must be with reserve_touched.
template <class T>
using ReservedVector = std::vector<T, MappedAllocator<T, alignof(T), Pages::Unwritten>>;

}  // namespace korvane_base
