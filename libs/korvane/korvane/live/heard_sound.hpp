#pragma once
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "korvane/live/services.hpp"
#include "korvane/live/slot.hpp"
#include "korvane/touch/touch.hpp"
#include "korvane_core/midi/event.hpp"
#include "korvane_core/render/rendered.hpp"
#include "korvane_core/stream/layers.hpp"

// The sound the user hears, made again away from the live player: file renders, part renders
// and videos each build their own engines from the heard layers on their own thread, so the
// live sound plays on untouched. Allocates; any thread but the audio thread.
namespace korvane::live {

using BuildEngine = std::function<Built(const EngineSpec&, const korvane_core::params::Params&, double rate)>;

// A fresh layer mixer at `rate` holding an engine of every heard layer, sharing the room as the
// live mix does; the room slot that is there for its room alone renders silent. The builder's
// error text when a layer cannot be built.
std::expected<std::unique_ptr<korvane_core::stream::layers::LayerMix>, std::string> heard_mix(
    const HeardLayers& heard, const EngineSpec& spec, double rate, const BuildEngine& build);

// The velocity of every sounding note-on through the curve, as the live keyboard plays it, when
// its "All notes" switch is on; else the events stay as they are.
void shape_velocities(std::span<korvane_core::midi::Event> events, const touch::Touch& curve);

// The mixer's render of `events` with a tail of `tail` seconds, packaged like every render: the
// trailing silence trimmed but never before the last event, the notes counted. The take has room
// for `room` frames at least (a band part, later padded to the longest part).
korvane_core::render::Rendered render_heard(korvane_core::stream::layers::LayerMix& mix,
                                            std::span<const korvane_core::midi::Event> events, double rate, double tail,
                                            const std::function<bool(double)>& progress, std::size_t room = 0);

}  // namespace korvane::live
