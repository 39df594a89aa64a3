#include "support/alloc_counter.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

thread_local bool t_counting = false;
thread_local std::size_t t_count = 0;
std::atomic<std::size_t> g_count{0};
std::atomic<int> g_counters{0};

void note_allocation() noexcept {
    if (t_counting) ++t_count;
    if (g_counters.load(std::memory_order_relaxed) > 0) g_count.fetch_add(1, std::memory_order_relaxed);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer owns malloc; only operator new is counted there.
void* raw_malloc(std::size_t size) { return std::malloc(size); }
void* raw_aligned(std::size_t align, std::size_t size) {
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}
#else
void* raw_malloc(std::size_t size) { return __libc_malloc(size); }
void* raw_aligned(std::size_t align, std::size_t size) { return __libc_memalign(align, size); }
#endif

void* allocate(std::size_t size, std::size_t align) {
    note_allocation();
    if (size == 0) size = 1;
    void* p = align > alignof(std::max_align_t) ? raw_aligned(align, size) : raw_malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)
// Libraries below C++ (the FFT library, for one) allocate through malloc directly: count those
// calls too, so that "allocates nothing" means nothing at all.
extern "C" {
void* malloc(std::size_t size) {
    note_allocation();
    return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
    note_allocation();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
    note_allocation();
    return __libc_realloc(p, size);
}
void* memalign(std::size_t align, std::size_t size) {
    note_allocation();
    return __libc_memalign(align, size);
}
void* aligned_alloc(std::size_t align, std::size_t size) {
    note_allocation();
    return __libc_memalign(align, size);
}
int posix_memalign(void** out, std::size_t align, std::size_t size) {
    note_allocation();
    void* p = __libc_memalign(align, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace korvane_test {

CountAllocations::CountAllocations() noexcept : start_(t_count), was_counting_(t_counting) {
    t_counting = true;
    g_counters.fetch_add(1);
}

CountAllocations::~CountAllocations() {
    t_counting = was_counting_;
    g_counters.fetch_sub(1);
}

std::size_t CountAllocations::count() const noexcept { return t_count - start_; }

std::size_t allocations_all_threads() noexcept { return g_count.load(); }

}  // namespace korvane_test

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocate(size, 0); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocate(size, 0); } catch (...) { return nullptr; }
}
// free is not replaced: glibc's free takes back what the __libc_ functions hand out.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
