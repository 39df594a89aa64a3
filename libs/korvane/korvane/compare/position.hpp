#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "korvane/clips/clip_control.hpp"
#include "korvane/midiout/sender.hpp"
#include "korvane/player/output_clock.hpp"
#include "korvane/player/stats.hpp"

// Where the listener is in the compared piece. The clip engine publishes the frame it will render
// next, which runs ahead of the sound by what the player has rendered and not yet played; these
// functions take that lead off again, so the screen, a jump, a mark and the MIDI version all act
// on what is heard. Pure arithmetic, safe on any thread; nothing allocates.
namespace korvane::compare {

// A cell rectangle of the terminal: column, row, width, height.
struct CellRect {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;

    bool contains(std::uint16_t column, std::uint16_t row) const noexcept {
        return column >= x && column - x < width && row >= y && row - y < height;
    }
    friend bool operator==(const CellRect&, const CellRect&) = default;
};

// The published `position` with the player's lead taken off (`rendered` frames rendered,
// `heard` frames heard), wrapped into the loop of `length` sounding frames and `gap` silent
// ones: a position the lead takes below 0 lands near the end of the previous pass.
std::uint64_t loop_frame(std::uint64_t position, std::uint64_t length, std::uint64_t gap, std::uint64_t heard,
                         std::uint64_t rendered) noexcept;

// The heard position in the piece, 0 to `length`: inside the gap, the end of the piece.
std::uint64_t heard_position(std::uint64_t position, std::uint64_t length, std::uint64_t gap, std::uint64_t heard,
                             std::uint64_t rendered) noexcept;

// The frame a jump of `seconds` from `now` asks for at `rate` Hz, kept within the piece
// (0 to `length` - 1, 0 for an empty piece).
std::int64_t jump_target(std::uint64_t now, double seconds, double rate, std::uint64_t length) noexcept;

// The frame a press or drag at terminal column `column` on the timeline `timeline` puts the
// origin and the play position on; none for an empty piece, whose origin is cleared instead.
std::optional<std::int64_t> timeline_frame(std::uint16_t column, const CellRect& timeline, std::uint64_t length) noexcept;

// What the MIDI version plays, in seconds of its song: the heard frame over `rate`, while the
// MIDI version (`midi_version`) is selected, playback runs and the loop is not in its gap;
// none otherwise, which silences it.
std::optional<double> midi_position(std::size_t selected, bool paused, std::size_t midi_version, std::uint64_t position,
                                    std::uint64_t length, std::uint64_t gap, std::uint64_t heard,
                                    std::uint64_t rendered, double rate) noexcept;

// The position source a piece's MIDI sender follows. It holds the controls' cells, the player's
// clock and its statistics by shared ownership, so it stays valid however the player and the
// sender are dropped; asked on the sender's thread, it reads atomics only and allocates nothing.
midiout::PositionSource position_source(std::shared_ptr<const clips::ClipCells> cells, std::uint64_t length,
                                        std::uint64_t gap, std::size_t midi_version,
                                        std::shared_ptr<const player::OutputClock> clock,
                                        std::shared_ptr<const player::Stats> stats, double rate);

}  // namespace korvane::compare
