#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvane_core/reverb/reverb_settings.hpp"
#include "korvane_core/stream/conv.hpp"
#include "korvane_core/stream/engine.hpp"

namespace korvane_core::stream::room {

// The convolution stage of a room: two convolvers (left to left, right to right) for the generic
// response, or for a named room two pairs, each one source heard at both ears (left source to
// left ear and to right ear, right source to left ear and to right ear), which share their
// source's spectra.
struct Stage {
    std::vector<conv::Convolver> convolvers;
    std::vector<conv::Pair> pairs;
    bool cross() const noexcept { return !pairs.empty(); }
};

// A sound's reverb room: its responses convolved with the engine's stereo output, mixed over the
// dry signal, and put to sleep once the tail has died away so that silence costs nothing.
// Built on an engine-building thread; run by one thread at a time.
class Room {
public:
    // Synthesises (or takes from the cache) the responses of spec and builds the stage.
    Room(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed);

    // Processes one block (1024 frames, pieces false) or one piece (up to 1024 frames of left;
    // right at least as long) of the engine's output in place. Allocates nothing.
    void run(std::span<float> left, std::span<float> right, bool pieces) noexcept;

    // True while any convolver of the stage may still sound without further input.
    bool busy() const noexcept;

    bool asleep() const noexcept { return asleep_; }
    float wet() const noexcept { return wet_; }
    float dry() const noexcept { return dry_; }
    std::size_t silent_need() const noexcept { return silent_need_; }
    std::size_t quiet_need() const noexcept { return quiet_need_; }
    const Stage& stage() const noexcept { return stage_; }

private:
    static constexpr std::size_t kBlock = BLOCK_FRAMES;

    std::array<float, kBlock> wet_left_{};
    std::array<float, kBlock> wet_right_{};
    std::array<float, kBlock> cross_left_{};  // the right source's share of each ear
    std::array<float, kBlock> cross_right_{};
    Stage stage_;
    std::size_t silent_in_ = 0;  // samples of input silence in a row
    std::size_t quiet_out_ = 0;  // samples of quiet output in a row
    std::size_t quiet_need_ = 0;
    std::size_t silent_need_ = 0;
    float dry_ = 1.0f;
    float wet_ = 0.0f;
    bool asleep_ = false;
};

// The text that identifies a room for sharing: "off" without reverb, else the reverb settings'
// structure text, " at ", the rate and " seed " with the seed. Equal texts mean the same room.
std::string description(const std::optional<dsp::ReverbSpec>& spec, double rate, std::uint64_t seed);

// A room as an engine builds it from its knob values: no room (and "off") when the sound has no
// reverb.
struct Built {
    std::unique_ptr<Room> room;
    std::string description;
};
Built build(std::span<const double> values, double rate, std::uint64_t seed);

// Samples of input silence after which a response's tail may be judged by its output: a multiple
// of 1024. Normally the window rounded up to whole blocks; longer when the response has a late
// echo after a quiet gap, so that a quiet gap is not taken for the end of the tail.
std::size_t guard(std::span<const float> response, std::size_t window);

}  // namespace korvane_core::stream::room
