#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "korvane/clips/clip.hpp"
#include "korvane/clips/clip_control.hpp"
#include "korvane_core/stream/engine.hpp"

// Plays one of several versions of a piece at a shared position and moves between them, or
// jumps, with a 480-frame linear crossfade, so a listener compares versions at the same spot
// without a gap or a click. It loops at the shortest version's length, then half a second (the
// gap) of silence. Built with its clips on the loading thread, handed to the live player, whose
// engine thread renders it; the player frees it off that thread, with its clips. Steered only
// through the ClipControl it shares: it ignores MIDI events, and nothing it does on the engine
// thread allocates, frees, locks or reads a clock.
namespace korvane::clips {

inline constexpr std::size_t CROSSFADE_FRAMES = 480;  // 10 ms at 48 kHz: short, and no click

class ClipEngine final : public korvane_core::stream::Engine {
public:
    // Takes the clips (version i is clip i) and the controls' shared words; `gap` frames of
    // silence follow the shortest clip's length before the loop restarts.
    ClipEngine(std::vector<Clip> clips, std::shared_ptr<ClipCells> cells, std::uint64_t gap);

    void event(std::size_t offset, korvane_core::midi::EventKind kind) noexcept override;
    // Renders left.size() frames (the right block is at least as long). The controls are read
    // once, at the block's start: a paused engine writes silence and changes nothing; otherwise a
    // new selection crossfades to that version at the same spot, or at the origin when one is
    // set, and a pending jump (taken once) crossfades within the version now chosen. The
    // position reached is published after the block.
    void process(std::span<float> left, std::span<float> right) noexcept override;
    // True exactly while paused: a player may stop asking for blocks meanwhile.
    bool idle() noexcept override;
    std::size_t active_voices() noexcept override;

    // The clips as they play, for whoever built the engine; read before it is handed on.
    const std::vector<Clip>& clips() const noexcept { return clips_; }

private:
    std::vector<Clip> clips_;
    std::uint64_t shortest_ = 0;        // the loop's sounding part: the shortest clip's frames
    std::shared_ptr<ClipCells> cells_;
    std::size_t current_ = 0;
    std::size_t previous_ = 0;
    std::size_t fade_ = 0;              // crossfade frames left, CROSSFADE_FRAMES down to 0
    std::uint64_t play_ = 0;            // next frame of the current version
    std::uint64_t previous_play_ = 0;   // next frame of the version fading out
    std::uint64_t gap_;
};

}  // namespace korvane::clips
