#include "korvane/player/engine_thread.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/thread.hpp"

namespace korvane::player {

namespace {

// Blocks of 128 frames when the engine renders in pieces, else whole blocks of 1024.
constexpr std::size_t PIECE = 128;
// How long one wait on the wake counter lasts at most.
constexpr auto LONGEST_WAIT = std::chrono::milliseconds(2);

}  // namespace

void engine_thread(std::unique_ptr<Renderer> renderer, SpscRing<float>& ring, const OutputClock& clock,
                   const std::atomic<bool>& stop, const WakeCounter& wake, std::uint64_t delay) noexcept {
    platform::thread::set_name("engine");
    platform::thread::raise(platform::thread::Priority::Audio);
    const std::size_t block = renderer->pieces() ? PIECE : korvane_core::stream::BLOCK_FRAMES;
    // Stay a little short of the full delay so the output never finds the block half written.
    const std::uint64_t margin = renderer->pieces() ? 128 : 512;
    const std::uint64_t lead = delay > margin ? delay - margin : 0;
    const std::size_t need = 2 * block;
    std::array<float, 2 * korvane_core::stream::BLOCK_FRAMES> interleaved{};
    Stats& stats = renderer->stats();
    while (!stop.load(std::memory_order_acquire)) {
        renderer->take();
        const std::uint64_t ahead = std::max<std::uint64_t>(clock.frames_taken() + lead, block);
        if (renderer->rendered() + block > ahead || ring.free_space() < need) {
            if (stats.fill_calls.load(std::memory_order_relaxed) > 4) stats.counting.store(1, std::memory_order_relaxed);
            wake.wait_for_change(wake.value(), LONGEST_WAIT);
            continue;
        }
        renderer->render(block);
        const auto l = renderer->left(block);
        const auto r = renderer->right(block);
        for (std::size_t i = 0; i < block; ++i) {
            interleaved[2 * i] = l[i];
            interleaved[2 * i + 1] = r[i];
        }
        ring.push(std::span<const float>(interleaved).first(need));
        renderer->done(block);
    }
}

}  // namespace korvane::player
