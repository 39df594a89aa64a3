#pragma once
#include <array>
#include <memory>

#include "korvane_core/stream/engine.hpp"

namespace korvane::player {

// Lets an engine that renders only whole blocks be rendered in pieces of any length, so the
// renderer and the host render treat every engine alike. It renders the wrapped engine a whole
// block ahead and hands out frames from it; events therefore reach the wrapped engine at the
// start of its next block, up to one block later than asked. Made and destroyed off the audio
// path; rendering allocates nothing beyond what the wrapped engine does.
class InBlocks final : public korvane_core::stream::Engine {
public:
    explicit InBlocks(std::unique_ptr<korvane_core::stream::Engine> engine);

    void event(std::size_t offset, korvane_core::midi::EventKind kind) noexcept override;
    void process(std::span<float> left, std::span<float> right) noexcept override;
    bool pieces() override;
    void process_piece(std::span<float> left, std::span<float> right) noexcept override;
    bool idle() noexcept override;
    std::size_t active_voices() noexcept override;
    void prefetch(std::uint8_t note, std::uint8_t velocity) override;
    void forget_announced() override;
    std::size_t notes_ahead() override;
    korvane_core::stream::StageCosts take_parts() noexcept override;
    korvane_core::stream::StageCosts last_piece() noexcept override;
    void prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
    void event_on(std::size_t offset, std::uint8_t channel, korvane_core::midi::EventKind kind) noexcept override;
    korvane_core::stream::layers::LayerMix* layers() override;
    void live(bool live) noexcept override;
    std::optional<korvane_core::stream::RoomHandOver> take_room() override;

private:
    static constexpr std::size_t N = korvane_core::stream::BLOCK_FRAMES;

    std::unique_ptr<korvane_core::stream::Engine> engine_;
    std::array<float, N> left_{};
    std::array<float, N> right_{};
    // The next unread frame of the buffers; N means used up.
    std::size_t position_ = N;
};

// An engine made ready for a renderer, off the audio path: wrapped in InBlocks when the
// renderer renders in pieces and the engine cannot. Every engine given to a Renderer, at
// construction or in `Cmd::Sound`, goes through this first.
std::unique_ptr<korvane_core::stream::Engine> ready_for_renderer(std::unique_ptr<korvane_core::stream::Engine> engine,
                                                                  bool pieces);

}  // namespace korvane::player
