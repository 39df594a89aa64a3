#pragma once
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "korvane/midiout/sink.hpp"
#include "korvane_base/read_file.hpp"
#include "korvane_core/midi/event.hpp"

namespace korvane::midiout {

// A MIDI file reduced to what a MIDI output plays: timed three-byte messages in time order.
struct Song {
    struct Timed {
        double time = 0.0;  // seconds from the song's start
        Message message{};
        friend bool operator==(const Timed&, const Timed&) = default;
    };
    std::vector<Timed> events;

    // The notes and pedals of a MIDI file (a pipe too when `pipes` says so); the error is
    // "{path}: {reason}" when it cannot be read, or the MIDI reader's text.
    static std::expected<Song, std::string> load(const std::filesystem::path& path,
                                                 korvane_base::Pipes pipes = korvane_base::Pipes::refused);
    // Note-ons (velocity held within 1 to 127), note-offs and the three pedals of `events`, in
    // their order; every other kind is left out.
    static Song from_events(std::span<const korvane_core::midi::Event> events);
};

}  // namespace korvane::midiout
