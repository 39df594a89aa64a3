#pragma once
#include <cstddef>
#include <ostream>

namespace korvane_test {

// What a stretch of code did that a sound thread must never do: take memory from the heap, give
// it back, or wait on a lock.
struct Tally {
    std::size_t allocations = 0;
    std::size_t frees = 0;
    std::size_t locks = 0;

    bool operator==(const Tally&) const = default;
    Tally operator-(const Tally& before) const noexcept {
        return {allocations - before.allocations, frees - before.frees, locks - before.locks};
    }
};

std::ostream& operator<<(std::ostream& out, const Tally& t);

// Counts, on the current thread while a CountAllocations is alive:
// - allocations: every operator new and, outside sanitizer builds, every malloc family call
//   (C libraries too);
// - frees: every operator delete and, outside sanitizer builds, every free and every realloc of
//   an existing block;
// - locks: outside sanitizer builds (whose runtimes own these functions), every mutex or
//   read-write lock taken, every wait on a condition or a semaphore, and every futex wait made
//   through the C library's syscall (atomic waits, latches and semaphores of the C++ library).
// Linking this file replaces the global operator new and delete, so any test that names it can
// prove that a real-time path keeps the rules by running it rather than by reading it.
class CountAllocations {
public:
    CountAllocations() noexcept;
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;

    // Allocations seen on this thread since construction.
    std::size_t count() const noexcept { return tally().allocations; }
    // Everything seen on this thread since construction.
    Tally tally() const noexcept;

private:
    Tally start_;
    bool was_counting_;
};

// What every thread did while counting is switched on anywhere: for paths that hand work to pool
// or worker threads. Futex waits are left out here: idle pool threads sleep on futexes by design,
// and that sleep is nobody's lock.
Tally tally_all_threads() noexcept;
std::size_t allocations_all_threads() noexcept;

// Whether this build counts locks at all (sanitizer builds do not).
bool counts_locks() noexcept;

}  // namespace korvane_test
