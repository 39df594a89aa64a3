#include "korvane_base/mapped_blocks.hpp"

#include <sys/mman.h>

#include <atomic>

namespace korvane_base {

namespace {

std::atomic<std::size_t> mapped{0};

// Mappings start on a page, which no alignment the program asks for exceeds.
constexpr std::size_t PAGE_ALIGNMENT = 4096;

bool own_mapping(std::size_t bytes, std::size_t align) noexcept {
    return MAPS_BLOCKS && bytes >= MAPPED_FROM && align <= PAGE_ALIGNMENT;
}

}  // namespace

void* allocate_block(std::size_t bytes, std::size_t align, Pages pages) {
    if (!own_mapping(bytes, align)) {
        if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes);
        return ::operator new(bytes, std::align_val_t{align});
    }
    // A private writable mapping populated at once is written page by page by the kernel now
    // (each page its own, zeroed), not when the owner first writes it.
    const int populate = pages == Pages::Written ? MAP_POPULATE : 0;
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | populate, -1, 0);
    if (block == MAP_FAILED) throw std::bad_alloc();
    mapped.fetch_add(bytes, std::memory_order_relaxed);
    return block;
}

void free_block(void* block, std::size_t bytes, std::size_t align) noexcept {
    if (block == nullptr) return;
    if (!own_mapping(bytes, align)) {
        if (align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
            ::operator delete(block, bytes);
        } else {
            ::operator delete(block, bytes, std::align_val_t{align});
        }
        return;
    }
    ::munmap(block, bytes);
    mapped.fetch_sub(bytes, std::memory_order_relaxed);
}

std::size_t mapped_bytes() noexcept { return mapped.load(std::memory_order_relaxed); }

}  // namespace korvane_base
