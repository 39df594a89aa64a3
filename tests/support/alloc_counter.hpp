#pragma once
#include <cstddef>

namespace korvane_test {

// Counts heap allocations made on the current thread while a CountAllocations is alive: every
// operator new and, outside sanitizer builds, every malloc family call (C libraries too).
// Linking this file replaces the global operator new, so any test that names it can prove
// that a real-time path allocates nothing by running it rather than by reading it.
class CountAllocations {
public:
    CountAllocations() noexcept;
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;

    // Allocations seen on this thread since construction.
    std::size_t count() const noexcept;

private:
    std::size_t start_;
    bool was_counting_;
};

// Allocations on any thread while counting is switched on anywhere: for paths that hand work to
// pool or worker threads.
std::size_t allocations_all_threads() noexcept;

}  // namespace korvane_test
