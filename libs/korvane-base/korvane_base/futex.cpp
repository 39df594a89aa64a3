/*
 * Puts threads to sleep on a 32-bit atomic and wakes them through the raw futex system call. Both
 * waits share one helper, where a null time limit means until woken.
 */
#include "korvane_base/futex.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace korvane_base {

namespace {

// The kernel compares four plain bytes at the address, so the atomic must be exactly that, with no
// lock beside the value.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

std::uint32_t* address(const std::atomic<std::uint32_t>& word) noexcept {
    // The kernel only reads the word; the futex call takes it as a plain address.
    return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word));
}

// The result is dropped, since a wake, a timeout and a changed word all send the caller back to
// look at the word. Restoring errno hides the call from surrounding code.
void wait(const std::atomic<std::uint32_t>& word, std::uint32_t seen, const timespec* limit) noexcept {
    const int saved = errno;
    syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, seen, limit, nullptr, 0);
    errno = saved;
}

}  // namespace

void futex_wait(const std::atomic<std::uint32_t>& word, std::uint32_t seen) noexcept {
    wait(word, seen, nullptr);
}

void futex_wait_for(const std::atomic<std::uint32_t>& word, std::uint32_t seen,
                    std::chrono::nanoseconds limit) noexcept {
    if (limit.count() < 0) {
        wait(word, seen, nullptr);
        return;
    }
    // FUTEX_WAIT takes a relative time on the monotonic clock.
    timespec relative{};
    // For example, 1,500,000,000 ns becomes 1 s and 500,000,000 ns.
    relative.tv_sec = static_cast<time_t>(limit.count() / 1'000'000'000);
    relative.tv_nsec = static_cast<long>(limit.count() % 1'000'000'000);
    wait(word, seen, &relative);
}

void futex_wake(const std::atomic<std::uint32_t>& word, int count) noexcept {
    const int saved = errno;
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
    errno = saved;
}

}  // namespace korvane_base
