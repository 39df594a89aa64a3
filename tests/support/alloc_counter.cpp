/*
 * Notes heap traffic and blocking calls by standing in front of the functions that make them:
 * operator new and delete, and outside sanitizer builds the malloc family, the pthread and
 * semaphore waits and syscall. Each replacement notes the call first and then passes it on to the
 * C library. A note goes into the calling thread's own tally if that thread is counting, and into
 * process-wide totals while a CountAllocations lives on some thread. Neither tally is ever reset,
 * so a result is the difference between two readings. The operators go to the allocator beneath
 * malloc, which keeps one new from counting twice.
 */
#include "support/alloc_counter.hpp"

#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <new>

// The sanitizers own malloc, free and the lock functions: replacing them there crashes their
// start-up or blinds them, so those builds count operator new and delete only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_TEST_SANITIZED 1
#else
#define KORVANE_TEST_SANITIZED 0
#endif

extern "C" {
// The C library's allocator under its internal names. The malloc defined below forwards here and
// not through dlsym, which may allocate itself and would come back into malloc.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

thread_local bool t_counting = false;
// Only grows, and needs no set-up code at run time, so the hooks can use it however early in a
// thread they are called.
thread_local korvane_test::Tally t_tally;
std::atomic<std::size_t> g_allocations{0};
std::atomic<std::size_t> g_frees{0};
std::atomic<std::size_t> g_locks{0};
std::atomic<int> g_counters{0};

// Relaxed is enough: the totals order no other data, and a thread handed work after the count went
// up sees it through that hand-over.
bool counting_anywhere() noexcept { return g_counters.load(std::memory_order_relaxed) > 0; }

// Called before the request is passed on, so a request that fails counts too.
void note_allocation() noexcept {
    if (t_counting) ++t_tally.allocations;
    if (counting_anywhere()) g_allocations.fetch_add(1, std::memory_order_relaxed);
}

void note_free(const void* p) noexcept {
    // Freeing null gives nothing back, so it leaves the tally alone.
    if (p == nullptr) return;
    if (t_counting) ++t_tally.frees;
    if (counting_anywhere()) g_frees.fetch_add(1, std::memory_order_relaxed);
}

// Futex waits count on the waiting thread only (see tally_all_threads).
[[maybe_unused]] void note_lock(bool all_threads) noexcept {
    if (t_counting) ++t_tally.locks;
    if (all_threads && counting_anywhere()) g_locks.fetch_add(1, std::memory_order_relaxed);
}

#if KORVANE_TEST_SANITIZED
void* raw_malloc(std::size_t size) { return std::malloc(size); }
void* raw_aligned(std::size_t align, std::size_t size) {
    // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
    // bytes at 64 become 163 / 64 * 64 = 128.
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}
void raw_free(void* p) { std::free(p); }
#else
void* raw_malloc(std::size_t size) { return __libc_malloc(size); }
void* raw_aligned(std::size_t align, std::size_t size) { return __libc_memalign(align, size); }
void raw_free(void* p) { __libc_free(p); }
#endif

// The plain operators pass an alignment of 0, which is never above max_align_t and so takes the
// malloc way; only over-aligned types reach raw_aligned.
void* allocate(std::size_t size, std::size_t align) {
    note_allocation();
    // malloc may answer a request for 0 bytes with null, which would be taken for a lack of memory
    // below, while operator new must give a pointer.
    if (size == 0) size = 1;
    void* p = align > alignof(std::max_align_t) ? raw_aligned(align, size) : raw_malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}

// Serves aligned and plain blocks alike, since free takes both.
void release(void* p) noexcept {
    note_free(p);
    raw_free(p);
}

}  // namespace

#if !KORVANE_TEST_SANITIZED
namespace {

// The C library's own definition of an interposed function, found once without a static guard
// (a guard may wait on a futex, which would come back here).
void* next_symbol(std::atomic<void*>& slot, const char* name) noexcept {
    void* p = slot.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = dlsym(RTLD_NEXT, name);
        slot.store(p, std::memory_order_release);
    }
    return p;
}

// Fn must be the exact signature of the named function, as the cast checks nothing. Once a slot is
// filled the name is no longer looked at, so each function needs a slot of its own.
template <typename Fn>
Fn next(std::atomic<void*>& slot, const char* name) noexcept {
    return reinterpret_cast<Fn>(next_symbol(slot, name));
}

// Constant-initialised, so a lock taken before the program's own initialisers run finds a valid
// empty slot.
std::atomic<void*> g_mutex_lock{nullptr};
std::atomic<void*> g_rwlock_rdlock{nullptr};
std::atomic<void*> g_rwlock_wrlock{nullptr};
std::atomic<void*> g_cond_wait{nullptr};
std::atomic<void*> g_cond_timedwait{nullptr};
std::atomic<void*> g_cond_clockwait{nullptr};
std::atomic<void*> g_mutex_timedlock{nullptr};
std::atomic<void*> g_mutex_clocklock{nullptr};
std::atomic<void*> g_sem_wait{nullptr};
std::atomic<void*> g_sem_timedwait{nullptr};
std::atomic<void*> g_sem_clockwait{nullptr};
std::atomic<void*> g_syscall{nullptr};

bool futex_waits(long op) noexcept {
    // The mask takes off the private and realtime flags: a private wait arrives as 128 |
    // FUTEX_WAIT and is still matched. Wakes fall to the default, since they do not sleep.
    switch (op & FUTEX_CMD_MASK) {
        case FUTEX_WAIT:
        case FUTEX_WAIT_BITSET:
        case FUTEX_LOCK_PI:
        case FUTEX_LOCK_PI2:
        case FUTEX_WAIT_REQUEUE_PI:
            return true;
        default:
            return false;
    }
}

}  // namespace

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
    // A new block counts as an allocation and an old one as a free: realloc(null, 64) is one
    // allocation, realloc(p, 64) one of each, realloc(p, 0) a free alone.
    if (size != 0 || p == nullptr) note_allocation();
    note_free(p);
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
    // The error is the return value here, and the caller's pointer stays untouched on failure.
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    note_free(p);
    __libc_free(p);
}

// Counts the call whether or not the mutex is free, so a lock shows up in a test even when no
// other thread contends for it. The hooks below do the same.
int pthread_mutex_lock(pthread_mutex_t* m) {
    note_lock(true);
    return next<int (*)(pthread_mutex_t*)>(g_mutex_lock, "pthread_mutex_lock")(m);
}
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* at) {
    note_lock(true);
    return next<int (*)(pthread_mutex_t*, const timespec*)>(g_mutex_timedlock, "pthread_mutex_timedlock")(m, at);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t clock, const timespec* at) {
    note_lock(true);
    return next<int (*)(pthread_mutex_t*, clockid_t, const timespec*)>(g_mutex_clocklock,
                                                                        "pthread_mutex_clocklock")(m, clock, at);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    note_lock(true);
    return next<int (*)(pthread_rwlock_t*)>(g_rwlock_rdlock, "pthread_rwlock_rdlock")(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    note_lock(true);
    return next<int (*)(pthread_rwlock_t*)>(g_rwlock_wrlock, "pthread_rwlock_wrlock")(l);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
    note_lock(true);
    return next<int (*)(pthread_cond_t*, pthread_mutex_t*)>(g_cond_wait, "pthread_cond_wait")(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* at) {
    note_lock(true);
    return next<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)>(g_cond_timedwait,
                                                                              "pthread_cond_timedwait")(c, m, at);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock, const timespec* at) {
    note_lock(true);
    return next<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)>(
        g_cond_clockwait, "pthread_cond_clockwait")(c, m, clock, at);
}
int sem_wait(sem_t* s) {
    note_lock(true);
    return next<int (*)(sem_t*)>(g_sem_wait, "sem_wait")(s);
}
int sem_timedwait(sem_t* s, const timespec* at) {
    note_lock(true);
    return next<int (*)(sem_t*, const timespec*)>(g_sem_timedwait, "sem_timedwait")(s, at);
}
int sem_clockwait(sem_t* s, clockid_t clock, const timespec* at) {
    note_lock(true);
    return next<int (*)(sem_t*, clockid_t, const timespec*)>(g_sem_clockwait, "sem_clockwait")(s, clock, at);
}

// The C++ library's atomic waits, latches and semaphores sleep through syscall(SYS_futex).
// Like the C library's own syscall, this passes on six argument words whatever the call.
long syscall(long number, ...) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long& x : a) x = va_arg(args, long);
    va_end(args);
    // For a futex call a[0] is the address and a[1] the operation. Passing false keeps the wait
    // out of the all-threads total.
    if (number == SYS_futex && futex_waits(a[1])) note_lock(false);
    return next<long (*)(long, ...)>(g_syscall, "syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
}
#endif

namespace korvane_test {

std::ostream& operator<<(std::ostream& out, const Tally& t) {
    return out << t.allocations << " allocations, " << t.frees << " frees, " << t.locks << " locks";
}

// Takes the snapshot and the old flag before switching counting on. With the flag kept, counters
// can nest: an inner one that ends leaves the outer one counting.
CountAllocations::CountAllocations() noexcept : start_(t_tally), was_counting_(t_counting) {
    t_counting = true;
    g_counters.fetch_add(1);
}

// Must run on the thread that constructed the object, because the flag it puts back is
// thread-local; nested counters must end innermost first.
CountAllocations::~CountAllocations() {
    t_counting = was_counting_;
    g_counters.fetch_sub(1);
}

Tally CountAllocations::tally() const noexcept { return t_tally - start_; }

// Running totals, so subtract an earlier reading. The three loads are separate: read them when the
// threads being watched have finished their work, or the figures may belong to different moments.
Tally tally_all_threads() noexcept { return {g_allocations.load(), g_frees.load(), g_locks.load()}; }

std::size_t allocations_all_threads() noexcept { return g_allocations.load(); }

// Lets a test leave out its lock expectations where the lock figure would stay 0 whatever the code
// did.
bool counts_locks() noexcept { return !KORVANE_TEST_SANITIZED; }

}  // namespace korvane_test

void* operator new(std::size_t size) { return allocate(size, 0); }
void* operator new[](std::size_t size) { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // The exception must be caught here: leaving a noexcept function it would end the program, and
    // callers of this form expect null.
    try { return allocate(size, 0); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return allocate(size, 0); } catch (...) { return nullptr; }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size and alignment handed to these forms are not needed, as the allocator finds the block
// from its pointer.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
