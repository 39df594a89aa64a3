#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "korvane_core/midi/event.hpp"
#include "korvane_core/render/rendered.hpp"

namespace korvane_core::stream {

class Engine;

// Called after each rendered block with the fraction done (0 to 1); false stops the render.
using Progress = std::function<bool(double fraction)>;

// What one rendered block cost, for finding the passages an engine could not play live.
struct BlockCost {
    float load = 0.0f;            // seconds inside the engine's `process` / the block's seconds (1024 / rate)
    std::uint16_t note_ons = 0;   // note-ons handed over for the block (velocity 0 too), wrapping at 65536
    std::uint16_t voices = 0;     // `active_voices` after the block, held at 65535

    friend bool operator==(const BlockCost&, const BlockCost&) = default;
};

// Both channels of a render, as the engine gave them: one float per sample, held once.
using Channels = std::pair<std::vector<float>, std::vector<float>>;

// Plays `events` (sorted by time) through `engine` block by block and returns both channels. The
// room for the whole expected length (`render_frames`), or for `room` frames when that is more,
// is reserved at the start; its pages come in only as the render reaches them, so a render that
// ends early holds no more than it rendered, and a caller that lengthens the take to `room`
// frames afterwards (a band's parts padded to the longest) does so where it lies. The render
// runs `tail` seconds past the last event, ends early once every event is given, the last one is
// passed and the engine is idle, and stops when `progress` says so; a stopped or early render
// returns whole blocks. Only `event_on`, `process` and `idle` are used; the engine is left as
// the render ends.
Channels render_offline_watched(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                                const Progress& progress, std::size_t room = 0);

// The most frames a render of `events` with `tail` seconds of tail gives: the renders above and
// `package` never return more.
std::size_t render_frames(std::span<const midi::Event> events, double rate, double tail);

// The same render, appending one record per rendered block to `costs` when it is
// given (a block ended on silence included). The monotonic clock is read around `process` only,
// and only when costs are kept, so the load is the engine's alone. `active_voices` is asked only
// when costs are kept. `progress`, when given, watches the render as it does the one above.
Channels render_offline_timed(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                              std::vector<BlockCost>* costs, const Progress& progress = {});

// Trims the trailing silence (below -90 dB on both channels) but never below `min_seconds` and
// measures the peak. The channels are taken over as they are, not copied. Channels of different
// lengths are a programming error.
render::Rendered package(std::vector<float>&& left, std::vector<float>&& right, double min_seconds, std::uint64_t note_ons,
                         std::uint32_t rate);

}  // namespace korvane_core::stream
