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
    korvane_core::stream::require_frames(left, right, count);
    renderer_->take();
    Stats& stats = renderer_->stats();
    stats.fill_calls.fetch_add(1, std::memory_order_relaxed);
    const float target = stats.mute.load(std::memory_order_relaxed) != 0 ? 0.0f : 1.0f;
    const auto step = static_cast<float>(1.0 / (0.005 * renderer_->rate()));
    for (std::size_t at = 0; at < count;) {
        const std::size_t n = std::min<std::size_t>(korvane_core::stream::BLOCK_FRAMES, count - at);
        renderer_->render(n);
        const auto l = renderer_->left(n);
        const auto r = renderer_->right(n);
        for (std::size_t i = 0; i < n; ++i) {
            gain_ = gain_ < target ? std::min(gain_ + step, target) : std::max(gain_ - step, target);
            left[at + i] = l[i] * gain_;
            right[at + i] = r[i] * gain_;
        }
        renderer_->done(n);
        at += n;
    }
    const std::uint64_t total = clock_->take(count);
    clock_->publish(total, clock_->elapsed_ns());
}

}  // namespace korvane::player
