#include "korvane_vst/sound.hpp"

#include <chrono>
#include <thread>

#include "korvane_base/numeric.hpp"

namespace korvane_vst {

void SoundSlot::swap(std::unique_ptr<Sound> next) noexcept {
    std::uint32_t latency = 0;
    if (next) {
        // The host's notes wait for the render-ahead, and the limiter holds the sound back by its
        // look-ahead on top of that.
        const std::uint64_t frames = next->render->delay() + next->render->renderer().lookahead();
        latency = frames > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(frames);
    }
    Sound* old = current_.exchange(next.release(), std::memory_order_seq_cst);
    latency_.store(latency, std::memory_order_release);
    if (old == nullptr) return;
    // A call that entered before the exchange may still render the old sound; one that enters
    // after it finds the new pointer. Waiting for the count to move past an odd value waits for
    // exactly that one call.
    const std::uint64_t seen = calls_.load(std::memory_order_seq_cst);
    if (seen % 2 == 1) {
        while (calls_.load(std::memory_order_acquire) == seen) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    delete old;
}

}  // namespace korvane_vst
