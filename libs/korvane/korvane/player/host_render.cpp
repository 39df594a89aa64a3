/*
 * Fills the host's buffers first with frames left from the previous call, then with newly rendered
 * ones, keeping any surplus for the next call. Both kinds pass through one mute fade on delivery,
 * and the clock advances by what was delivered.
 */
#include "korvane/player/host_render.hpp"

#include <algorithm>

#include "korvane_base/fatal.hpp"

namespace korvane::player {

HostRender::HostRender(std::unique_ptr<Renderer> renderer, std::shared_ptr<OutputClock> clock,
                       std::shared_ptr<VelocityTable> velocities, std::uint64_t delay)
    : renderer_(std::move(renderer)), clock_(std::move(clock)), velocities_(std::move(velocities)), delay_(delay) {
    if (!renderer_ || !renderer_->pieces()) korvane_base::fatal("the host render needs a renderer in pieces");
}

void HostRender::render(std::span<float> left, std::span<float> right, std::size_t count) noexcept {
    using korvane_core::stream::BLOCK_FRAMES;
    using korvane_core::stream::PIECE_GRID;
    korvane_core::stream::require_frames(left, right, count);
    renderer_->take();
    Stats& stats = renderer_->stats();
    stats.fill_calls.fetch_add(1, std::memory_order_relaxed);
    const float target = stats.mute.load(std::memory_order_relaxed) != 0 ? 0.0f : 1.0f;
    // At 48000 Hz this is 1/240, so a full fade takes 240 frames, across calls if need be.
    const auto step = static_cast<float>(1.0 / (0.005 * renderer_->rate()));
    std::size_t at = 0;
    const auto deliver = [&](float l, float r) {
        // Applied on delivery, so waiting frames also follow the present mute state; min and max
        // stop the gain exactly at the target.
        gain_ = gain_ < target ? std::min(gain_ + step, target) : std::max(gain_ - step, target);
        left[at] = l * gain_;
        right[at] = r * gain_;
        ++at;
    };

    const std::size_t early = std::min(waiting_, count);
    for (std::size_t i = 0; i < early; ++i) deliver(wait_left_[i], wait_right_[i]);
    // If 50 frames wait and the host asks for 20, the other 30 move to the front and the loop
    // below does not run.
    std::copy(wait_left_.begin() + early, wait_left_.begin() + waiting_, wait_left_.begin());
    std::copy(wait_right_.begin() + early, wait_right_.begin() + waiting_, wait_right_.begin());
    waiting_ -= early;

    // Without a render-ahead to cover the frames rendered early, events could land in them: the
    // renderer then renders exactly what the host asks for.
    const bool on_grid = delay_ >= PIECE_GRID;
    while (at < count) {
        const std::size_t need = count - at;
        // Rounds up to whole grid pieces: were the grid 128, a need of 300 would render 384 and
        // leave 84 waiting.
        const std::size_t n = std::min(BLOCK_FRAMES, on_grid ? (need + PIECE_GRID - 1) / PIECE_GRID * PIECE_GRID : need);
        renderer_->render(n);
        const auto l = renderer_->left(n);
        const auto r = renderer_->right(n);
        const std::size_t used = std::min(n, need);
        for (std::size_t i = 0; i < used; ++i) deliver(l[i], r[i]);
        // Reaching the loop means the waiting frames were used up, so the surplus, less than one
        // grid piece, starts at index 0 and fits.
        for (std::size_t i = used; i < n; ++i, ++waiting_) {
            wait_left_[waiting_] = l[i];
            wait_right_[waiting_] = r[i];
        }
        renderer_->done(n);
    }
    const std::uint64_t total = clock_->take(count);
    clock_->publish(total, clock_->elapsed_ns());
}

}  // namespace korvane::player
