/*
 * Turns the published frame and the player's two counters into the place being heard, and turns
 * jumps and timeline columns into frames of the piece. loop_frame does the shared step, taking off
 * the lead and wrapping the rest; heard_position clamps its result to the piece, while
 * midi_position needs it unclamped to tell the gap from sound. position_source binds midi_position
 * to the live counters, read anew at each call.
 */
#include "korvane/compare/position.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane::compare {
namespace {

// A frame count as a signed number, saturating: counts never come near 2^63, but a stop must
// not be undefined if one did.
std::int64_t as_signed(std::uint64_t v) noexcept {
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                                     : static_cast<std::int64_t>(v);
}

}  // namespace

std::uint64_t loop_frame(std::uint64_t position, std::uint64_t length, std::uint64_t gap, std::uint64_t heard,
                         std::uint64_t rendered) noexcept {
    // The counters are read one by one, so `heard` can come out above `rendered`; the lead is then
    // 0 instead of a wrapped, huge number.
    const std::uint64_t ahead = rendered > heard ? rendered - heard : 0;
    const std::int64_t p = as_signed(position) - as_signed(ahead);  // both >= 0: cannot overflow
    std::uint64_t period = length + gap;
    // A sum that wrapped is smaller than `length` and becomes the maximum, which as_signed caps;
    // an empty loop gets period 1, since % by 0 is undefined.
    if (period < length || period == 0) period = period == 0 ? 1 : std::numeric_limits<std::uint64_t>::max();
    const std::int64_t m = as_signed(period);
    std::int64_t r = p % m;
    // With length 100, gap 20, position 5 and a lead of 15, p is -10 and r becomes 110: in the
    // gap, so heard_position gives 100 and midi_position none.
    if (r < 0) r += m;
    return static_cast<std::uint64_t>(r);
}

std::uint64_t heard_position(std::uint64_t position, std::uint64_t length, std::uint64_t gap, std::uint64_t heard,
                             std::uint64_t rendered) noexcept {
    return std::min(loop_frame(position, length, gap, heard, rendered), length);
}

std::int64_t jump_target(std::uint64_t now, double seconds, double rate, std::uint64_t length) noexcept {
    double t = static_cast<double>(now) + seconds * rate;
    const double last = length == 0 ? 0.0 : static_cast<double>(length - 1);
    if (!(t >= 0.0)) t = 0.0;  // also a jump that is not a number
    if (t > last) t = last;
    return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> timeline_frame(std::uint16_t column, const CellRect& timeline, std::uint64_t length) noexcept {
    if (length == 0) return std::nullopt;
    const double offset = column > timeline.x ? static_cast<double>(column - timeline.x) : 0.0;
    // The last cell stands for the last frame, hence width - 1: with 101 cells and 1001 frames, 50
    // cells in gives frame 500.
    const double divisor = timeline.width < 3 ? 1.0 : static_cast<double>(timeline.width - 1);
    const double fraction = std::min(1.0, offset / divisor);
    const auto frame = static_cast<std::uint64_t>(static_cast<double>(length - 1) * fraction);
    // For lengths above 2^53 the double can round past the last frame; min brings it back.
    return as_signed(std::min(length - 1, frame));
}

std::optional<double> midi_position(std::size_t selected, bool paused, std::size_t midi_version, std::uint64_t position,
                                    std::uint64_t length, std::uint64_t gap, std::uint64_t heard,
                                    std::uint64_t rendered, double rate) noexcept {
    if (selected != midi_version || paused) return std::nullopt;
    const std::uint64_t r = loop_frame(position, length, gap, heard, rendered);
    if (r >= length) return std::nullopt;
    return static_cast<double>(r) / rate;
}

midiout::PositionSource position_source(std::shared_ptr<const clips::ClipCells> cells, std::uint64_t length,
                                        std::uint64_t gap, std::size_t midi_version,
                                        std::shared_ptr<const player::OutputClock> clock,
                                        std::shared_ptr<const player::Stats> stats, double rate) {
    return [cells = std::move(cells), length, gap, midi_version, clock = std::move(clock), stats = std::move(stats),
            rate]() -> std::optional<double> {
        return midi_position(cells->selected.load(std::memory_order_relaxed),
                             cells->paused.load(std::memory_order_relaxed), midi_version,
                             cells->position.load(std::memory_order_relaxed), length, gap, clock->now(),
                             stats->frames_rendered.load(std::memory_order_relaxed), rate);
    };
}

}  // namespace korvane::compare
