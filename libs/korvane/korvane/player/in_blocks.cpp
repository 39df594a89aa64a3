/*
 * Adapts a whole-block engine to callers that ask for pieces: process_piece copies frames out of
 * left_ and right_ and runs the engine to refill them once position_ reaches N. Other calls go on
 * to the engine or get a fixed answer, and ready_for_renderer decides whether an engine is wrapped
 * at all.
 */
#include "korvane/player/in_blocks.hpp"

#include <algorithm>

#include "korvane_base/fatal.hpp"

namespace korvane::player {

using korvane_core::stream::StageCosts;

InBlocks::InBlocks(std::unique_ptr<korvane_core::stream::Engine> engine) : engine_(std::move(engine)) {
    if (!engine_) korvane_base::fatal("InBlocks needs an engine");
}

// The offset is dropped because the frames it counts into may already be rendered and waiting in
// the buffers.
void InBlocks::event(std::size_t, korvane_core::midi::EventKind kind) noexcept { engine_->event(0, kind); }

void InBlocks::process(std::span<float> left, std::span<float> right) noexcept { engine_->process(left, right); }

bool InBlocks::pieces() { return true; }

void InBlocks::process_piece(std::span<float> left, std::span<float> right) noexcept {
    // Capped at one block, so a single call runs the engine at most once.
    const std::size_t n = std::min(left.size(), N);
    korvane_core::stream::require_frames(left, right, n);
    std::size_t done = 0;
    while (done < n) {
        // With 10 frames unread and 30 asked for, the first pass copies 10, then the second
        // renders a block and copies 20, leaving position_ at 20.
        if (position_ == N) {
            engine_->process(left_, right_);
            position_ = 0;
        }
        const std::size_t take = std::min(n - done, N - position_);
        std::copy_n(left_.begin() + static_cast<std::ptrdiff_t>(position_), take, left.begin() + static_cast<std::ptrdiff_t>(done));
        std::copy_n(right_.begin() + static_cast<std::ptrdiff_t>(position_), take, right.begin() + static_cast<std::ptrdiff_t>(done));
        position_ += take;
        done += take;
    }
}

bool InBlocks::idle() noexcept { return engine_->idle(); }

std::size_t InBlocks::active_voices() noexcept { return engine_->active_voices(); }

void InBlocks::prefetch(std::uint8_t note, std::uint8_t velocity) { engine_->prefetch(note, velocity); }

void InBlocks::forget_announced() {}

std::size_t InBlocks::notes_ahead() { return 0; }

StageCosts InBlocks::take_parts() noexcept { return engine_->take_parts(); }

StageCosts InBlocks::last_piece() noexcept { return engine_->last_piece(); }

void InBlocks::prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    engine_->prefetch_on(channel, note, velocity);
}

void InBlocks::event_on(std::size_t, std::uint8_t channel, korvane_core::midi::EventKind kind) noexcept {
    engine_->event_on(0, channel, kind);
}

korvane_core::stream::layers::LayerMix* InBlocks::layers() { return engine_->layers(); }

void InBlocks::live(bool live) noexcept { engine_->live(live); }

std::optional<korvane_core::stream::RoomHandOver> InBlocks::take_room() { return std::nullopt; }

std::unique_ptr<korvane_core::stream::Engine> ready_for_renderer(std::unique_ptr<korvane_core::stream::Engine> engine,
                                                                  bool pieces) {
    // Null is tested before pieces() is called and handed back as it came, since the InBlocks
    // constructor treats it as fatal. An InBlocks answers true here, so it is not wrapped twice.
    if (!pieces || !engine || engine->pieces()) return engine;
    return std::make_unique<InBlocks>(std::move(engine));
}

}  // namespace korvane::player
