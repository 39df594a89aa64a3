#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvane/clips/clip_control.hpp"
#include "korvane/compare/load.hpp"
#include "korvane/compare/position.hpp"
#include "korvane/compare/set.hpp"
#include "korvane/midiout/sender.hpp"
#include "korvane/player/player.hpp"

// The state of a running comparison: the player on the current piece's clip engine, every
// piece, the current piece's controls and screen data, the selection, the status line and the
// MIDI version's sender. Owned and used by the compare command's terminal thread only; the
// controls it writes are atomics shared with the player's engine thread and the sender's thread.
// Switching versions, pausing and seeking write those atomics and allocate nothing; a mark, a
// piece switch and (re)starting the sender allocate.
namespace korvane::compare {

// A clickable entry the screen drew: a version label or a piece row.
struct HitArea {
    enum class Kind : std::uint8_t { Version = 0, Piece = 1 };
    CellRect rect;
    Kind kind = Kind::Version;
    std::size_t index = 0;
    friend bool operator==(const HitArea&, const HitArea&) = default;
};

inline constexpr const char* MARKS_FILE = "compare_marks.txt";

class App {
public:
    // Over `player`, which already plays the first piece's clip engine, with that piece's
    // `first` load (its engine moved into the player). `port` is the part of a MIDI output
    // port's name the MIDI version plays on, none without MIDI output; `status` the start-up
    // warning or empty. Starts the first piece's MIDI sender when it can.
    App(std::vector<Set> sets, Loaded first, player::Player player, bool level_match, std::optional<std::string> port,
        std::string status);

    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The heard position in the current piece, frames, 0 to its length.
    std::uint64_t position() const noexcept;
    // Selects version `index` of the current piece; nothing when there is none.
    void select(std::size_t index) noexcept;
    // Asks the engine to move `seconds` from the heard position, kept within the piece.
    void jump(double seconds) noexcept;
    // Appends the origin (or, without one, the heard position) with the piece and the version
    // to the marks file beside the piece's first version, and says so on the status line.
    void mark();
    // Stops the running MIDI sender and starts one for the current piece when it has a MIDI
    // file and a port was asked for; failures go to the status line.
    void start_midi();
    // Makes piece `index` current: loads it (a failure goes to the status line and the current
    // piece plays on), silences the old engine and hands the new one to the player.
    void switch_piece(std::size_t index);

    const std::vector<Set>& sets() const noexcept { return sets_; }
    const Set& set() const noexcept { return sets_[piece_]; }
    std::size_t versions() const noexcept { return sets_[piece_].versions.size(); }
    // Whether the current piece's last version plays its MIDI file.
    bool has_midi_version() const noexcept;
    const player::Player& player() const noexcept { return player_; }
    clips::ClipControl& control() noexcept { return control_; }
    const clips::ClipControl& control() const noexcept { return control_; }
    const std::vector<Overview>& overviews() const noexcept { return overviews_; }
    const std::vector<double>& levels() const noexcept { return levels_; }
    std::size_t piece() const noexcept { return piece_; }
    std::size_t version() const noexcept { return version_; }
    double rate() const noexcept { return rate_; }
    bool level_match() const noexcept { return level_match_; }
    const std::string& status() const noexcept { return status_; }
    // The full name of the port the MIDI sender sends to; none while no sender runs.
    const std::optional<std::string>& sender_port() const noexcept { return sender_port_; }

    // Set by the screen as it draws and read by the event handler.
    std::vector<HitArea> hits;
    std::optional<CellRect> timeline;
    // Set by the event handler: a piece to load before the next drawing, a drag on the
    // timeline under way, the end of the loop.
    std::optional<std::size_t> pending;
    bool dragging = false;
    bool quit = false;

private:
    void stop_midi() noexcept;

    // Members go in reverse order of their release: the sets first, then the player (the sound
    // stops), the controls and screen data, and the MIDI sender last, so its notes are silenced
    // after everything else is gone. The sender holds what it reads by shared ownership.
    std::optional<midiout::Sender> sender_;
    std::optional<std::string> sender_port_;
    std::optional<std::string> port_;
    std::string status_;
    std::vector<double> levels_;
    std::vector<Overview> overviews_;
    clips::ClipControl control_;
    player::Player player_;
    std::vector<Set> sets_;
    std::size_t piece_ = 0;
    std::size_t version_ = 0;
    double rate_;
    bool level_match_;
};

}  // namespace korvane::compare
