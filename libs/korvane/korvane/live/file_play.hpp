#pragma once
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "korvane/midiout/sender.hpp"
#include "korvane/midiout/song.hpp"
#include "korvane/player/transport.hpp"
#include "korvane_core/midi/event.hpp"

// The MIDI file the desktop program has open: its transport, what the position bar draws and
// what MIDI out sends. Owned by the application on the window's thread; the transport's and the
// MIDI-out sender's threads hold their own handles on the shared cells.
namespace korvane::live {

inline constexpr std::size_t OVERVIEW_COLUMNS = 600;
using Overview = std::array<float, OVERVIEW_COLUMNS>;

struct FilePlay {
    std::optional<double> start_point;  // seconds; where Play starts, once set
    std::filesystem::path path;
    Overview overview{};
    midiout::Song song;  // the notes and pedals as raw messages, for MIDI out
    player::Transport transport;
    // The MIDI-out follower and its port's full name; declared after the transport so that it
    // stops (and sends its note offs) first.
    std::optional<std::pair<midiout::Sender, std::string>> sender;

    // Playing now: neither stopped nor past its last event. The Play button shows Stop only then.
    bool running() const noexcept { return !transport.stopped() && !transport.ended(); }
};

// The status line's sentence while the file at `path` plays: "Playing {file name}.".
std::string playing_sentence(const std::filesystem::path& path);

// The note density of a file in 600 equal time columns: every note adds its velocity squared
// to the columns from its start to its end, a note held by the sustain pedal lasting until the
// pedal comes up and a note still sounding lasting to the end. Channels are not told apart.
// `events` in time order. Pure; allocates nothing.
Overview note_overview(std::span<const korvane_core::midi::Event> events);

}  // namespace korvane::live
