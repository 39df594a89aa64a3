#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "korvane/player/output_clock.hpp"
#include "korvane/player/spsc_ring.hpp"
#include "korvane/player/stats.hpp"
#include "korvane/player/wake_counter.hpp"

namespace korvane::player {

// The consumer side of the render-ahead ring: every output (the silent pacer, the shared
// output's data callback and its keeper while the device is lost, the exclusive render thread)
// calls it for its next buffer. It takes what the ring holds, plays silence for the rest (an
// underrun, counted once the engine thread is under way), fades 5 ms toward the mute flag's
// target over taken frames only, copies what it wrote into the output tap when one runs, moves
// the output clock and wakes the engine thread.
//
// Made by the player's start, off the audio path; then called on exactly one thread at a time
// (the caller serialises hand-overs). A call allocates nothing, frees nothing and never waits;
// its only lock is the statistics' dropout list, tried without waiting after a counted underrun.
class OutputFill {
public:
    // `tap`: the producer end of the output tap's ring, or null without a tap.
    OutputFill(std::shared_ptr<SpscRing<float>> ring, std::shared_ptr<Stats> stats, std::shared_ptr<OutputClock> clock,
               std::shared_ptr<WakeCounter> wake, double rate, std::shared_ptr<SpscRing<float>> tap = nullptr);

    // Fills `buffer` completely: frames of `channels` interleaved samples (at least 1 channel;
    // a trailing partial frame is silence). A mono device gets the left channel; channels past
    // the second are zero.
    void operator()(std::span<float> buffer, std::size_t channels) noexcept;

    float gain() const noexcept { return gain_; }

private:
    std::shared_ptr<SpscRing<float>> ring_;
    std::shared_ptr<Stats> stats_;
    std::shared_ptr<OutputClock> clock_;
    std::shared_ptr<WakeCounter> wake_;
    std::shared_ptr<SpscRing<float>> tap_;
    float gain_ = 1.0f;
    const float step_;
    const double ns_per_frame_;
    std::uint64_t last_fill_ns_ = 0;  // when the call before this one ended
};

}  // namespace korvane::player
