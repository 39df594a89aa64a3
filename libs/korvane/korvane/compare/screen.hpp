#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvane/compare/app.hpp"
#include "korvane/compare/load.hpp"
#include "korvane/compare/position.hpp"
#include "platform/term/screen.hpp"

// The compare command's screen: the header, the pieces, the versions, the level timeline with the
// heard position and the origin, the time, the key help and the status, laid out as lines of
// styled runs for `platform::term::Screen`, with the clickable areas and the timeline's cells
// for the mouse. Built on the command's thread once per turn of its loop; it allocates the
// lines it returns and reads the player's atomics, nothing else.
namespace korvane::compare {

// What one drawing shows: the App's state read once, so that a drawing is one consistent picture
// and tests can draw a screen without a player.
struct ScreenState {
    std::string output;  // the player's output name
    bool level_match = true;
    std::vector<std::string> pieces;  // names
    std::size_t piece = 0;
    const Set* set = nullptr;  // the current piece
    bool midi_version = false;  // its last version plays its MIDI file
    std::size_t version = 0;
    std::optional<std::string> sender_port;
    std::span<const double> levels;
    std::span<const Overview> overviews;
    std::uint64_t length = 0;
    std::uint64_t position = 0;  // heard
    bool paused = false;
    std::int64_t origin = -1;
    double rate = 48000.0;
    std::optional<std::string> pending;  // the name of the piece about to load
    std::string status;
};

struct Drawn {
    platform::term::Frame lines;
    std::vector<HitArea> hits;
    CellRect timeline;
};

// The screen for `area` (the whole console).
Drawn draw(const ScreenState& state, CellRect area);

// The state of `app` as the screen shows it now.
ScreenState screen_state(const App& app);

// Draws `app` for `area` and records where its clickable entries and its timeline went.
platform::term::Frame draw(App& app, CellRect area);

}  // namespace korvane::compare
