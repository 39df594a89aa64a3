#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "korvane/player/output_clock.hpp"
#include "korvane/player/renderer.hpp"
#include "korvane/player/velocity_table.hpp"

namespace korvane::player {

// The player's side in a plug-in host: the host's audio callback renders through it. No engine
// thread and no ring; the output clock counts the frames delivered to the host. `render`
// allocates nothing and never waits.
//
// With a render-ahead of at least PIECE_GRID frames the renderer works in pieces that start and
// end on that grid, whatever the host asks for: what a call does not take of the last piece (less
// than the grid) waits for the next call. The render-ahead holds every event back far enough that
// none falls into frames rendered early, so a session sounds the same at every buffer size.
class HostRender {
public:
    // `renderer` must render in pieces (the host asks for any number of frames).
    HostRender(std::unique_ptr<Renderer> renderer, std::shared_ptr<OutputClock> clock,
               std::shared_ptr<VelocityTable> velocities, std::uint64_t delay);

    // Fills the first `count` frames of both buffers; the host's audio thread.
    void render(std::span<float> left, std::span<float> right, std::size_t count) noexcept;

    Renderer& renderer() noexcept { return *renderer_; }
    VelocityTable& velocities() noexcept { return *velocities_; }
    const OutputClock& clock() const noexcept { return *clock_; }
    std::uint64_t delay() const noexcept { return delay_; }
    // Frames delivered to the host so far: the renderer may be ahead of them by what waits.
    std::uint64_t delivered() const noexcept { return renderer_->rendered() - waiting_; }

private:
    std::unique_ptr<Renderer> renderer_;
    std::shared_ptr<OutputClock> clock_;
    std::shared_ptr<VelocityTable> velocities_;
    std::uint64_t delay_;
    // The mute fade's gain, moving 1 / (5 ms) per frame toward 0 or 1.
    float gain_ = 1.0f;
    // Rendered frames not yet delivered, the oldest first.
    std::array<float, korvane_core::stream::PIECE_GRID> wait_left_{}, wait_right_{};
    std::size_t waiting_ = 0;
};

}  // namespace korvane::player
