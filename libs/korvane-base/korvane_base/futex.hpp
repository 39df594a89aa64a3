#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace korvane_base {

// Sleeping on a 32-bit word and waking its sleepers, straight through the kernel's futex. The
// library's atomic wait spins and yields a dozen times before it sleeps, which on a busy machine
// can hand a sound thread's time slice to another process; these calls sleep at once.
// Both are safe on the audio path: they neither allocate nor take a lock.

// Sleeps while `word` still holds `seen`, at most `limit` when one is given (nothing or a
// negative limit: until woken). Returns at a wake, at the time limit, at once when the word
// already differs, or now and then for no reason: callers look at the word again.
void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t seen) noexcept;
void futex_wait_for(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                    std::chrono::nanoseconds limit) noexcept;

// Wakes at most `count` threads sleeping on `word`.
void futex_wake(const std::atomic<std::uint32_t>& word, int count) noexcept;

}  // namespace korvane_base
