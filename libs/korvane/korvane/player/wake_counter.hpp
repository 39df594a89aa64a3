#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace korvane::player {

// Wakes the engine thread when the output has taken audio: the output fill bumps it after every
// call, the engine thread sleeps on it while it has nothing to render. One atomic word and the
// kernel's futex: bumping takes no lock, so it is safe in a device callback.
class WakeCounter {
public:
    // Output side: one more fill; wakes the engine thread if it sleeps.
    void bump() noexcept;

    std::uint32_t value() const noexcept { return word_.load(std::memory_order_acquire); }

    // Engine side: sleeps until the count differs from `seen`, at most `limit`. Returns at once
    // when it already differs; may also return early for no reason.
    void wait_for_change(std::uint32_t seen, std::chrono::nanoseconds limit) const noexcept;

private:
    std::atomic<std::uint32_t> word_{0};
};

}  // namespace korvane::player
