#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "korvane/player/output_clock.hpp"
#include "korvane/player/renderer.hpp"
#include "korvane/player/spsc_ring.hpp"
#include "korvane/player/wake_counter.hpp"

namespace korvane::player {

// The body of the live player's engine thread: renders ahead of the output whenever the output
// has taken enough of the ring, writes the blocks into the ring as interleaved stereo, and
// otherwise sleeps on the wake counter for at most 2 ms. Raises itself to audio priority. Ends
// when `stop` is raised, dropping the renderer (its engines end with the thread). `delay` is
// the render-ahead delay in frames. The ring, clock, stop flag and wake counter must outlive it.
void engine_thread(std::unique_ptr<Renderer> renderer, SpscRing<float>& ring, const OutputClock& clock,
                   const std::atomic<bool>& stop, const WakeCounter& wake, std::uint64_t delay) noexcept;

}  // namespace korvane::player
