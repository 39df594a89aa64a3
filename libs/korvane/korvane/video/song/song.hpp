#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::video::song {

// One drawn note of a song video.
struct Note {
    double start = 0.0;  // seconds from the file's start to the note-on
    double end = 0.0;    // seconds to the matching note-off
    std::uint8_t key = 0;
    std::uint8_t channel = 0;   // 0 to 15
    std::uint8_t velocity = 0;  // 1 to 127

    friend bool operator==(const Note&, const Note&) = default;
};

// The notes of a MIDI file as a song video draws them. Read from the file's bytes on whichever
// thread asks (pure: no files, no threads); the video job moves it into the painter.
struct Song {
    std::vector<Note> notes;  // by start; equal starts in the order of their note-ons
    // The time of the file's last event of any kind (usually its last End of Track); 0 for a
    // file without events. The video's length follows from it.
    double seconds = 0.0;
    // A note lies on channel 10, 11 or 12 (counted from 0).
    bool upper_channels = false;
    // The drawn keyboard always spans A0 to C8, whatever the notes are.
    std::uint8_t lowest_key = 21;
    std::uint8_t highest_key = 108;

    // The song in a Standard MIDI File, or a sentence for the user saying why it can't be read.
    // Unpaired notes never fail: a lone note-off is ignored, a note-on without an end dropped, a
    // repeated note-on restarts the held note.
    static std::expected<Song, std::string> read(std::span<const std::uint8_t> bytes);
};

// The default title of a video made from the MIDI file at `path`: its name without the
// extension, underscores read as spaces and white space collapsed ("Blue_Harbour__live.mid"
// gives "Blue Harbour live"). A path without a file name gives the empty text.
std::string title_of(std::string_view path);

}  // namespace korvane::video::song
