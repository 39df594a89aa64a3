/*
 * Turns the transport's atomics into a position in seconds, or none while it is not playing
 * steadily; the returned closure owns its transport clone and shares the switch, so it can be
 * asked on another thread.
 */
#include "korvane/player/follow_source.hpp"

#include <utility>

#include "korvane/player/frames.hpp"

namespace korvane::player {

std::optional<double> follow_position(const Transport::Cells& cells, std::uint64_t now, double rate, bool midi_out) noexcept {
    if (!midi_out || cells.seek.load(std::memory_order_acquire) != Transport::NONE ||
        cells.ended.load(std::memory_order_acquire) || cells.stop.load(std::memory_order_acquire))
        return std::nullopt;
    // With the origin at 48000 and the clock at 96000, 48000 frames have passed: 1 s at 48000 Hz.
    const std::int64_t since = add_frames(signed_frames(now), -cells.origin.load(std::memory_order_acquire));
    // The target is never negative here, so a clock still before the origin gives none too.
    if (since < signed_frames(cells.last_target.load(std::memory_order_acquire))) return std::nullopt;
    return static_cast<double>(since) / rate;
}

std::move_only_function<std::optional<double>()> follow_source(const Transport& transport, std::shared_ptr<const std::atomic<bool>> midi_out) {
    return [transport = transport.clone(), midi_out = std::move(midi_out)]() -> std::optional<double> {
        return follow_position(transport.cells(), transport.clock()->now(), transport.rate(),
                               midi_out->load(std::memory_order_relaxed));
    };
}

}  // namespace korvane::player
