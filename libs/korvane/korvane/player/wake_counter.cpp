/*
 * Counts fills in one atomic word and sleeps on it through a futex.
 */
#include "korvane/player/wake_counter.hpp"

#include "korvane_base/futex.hpp"

namespace korvane::player {

void WakeCounter::bump() noexcept {
    word_.fetch_add(1, std::memory_order_acq_rel);
    korvane_base::futex_wake(word_, 1);
}

void WakeCounter::wait_for_change(std::uint32_t seen, std::chrono::nanoseconds limit) const noexcept {
    if (word_.load(std::memory_order_acquire) != seen) return;
    // The wait compares again, so a bump since the load is not slept through.
    korvane_base::futex_wait_for(word_, seen, limit);
}

}  // namespace korvane::player
