/*
 * Builds small MIDI files in memory and checks the notes and length that `Song::read` makes of
 * them, the files it refuses, and the titles `title_of` takes from paths. The reading cases share
 * one loop: each builds its bytes, has them read and compares the whole note list in order. Times
 * are in seconds, worked out from ticks through the tempo in force.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvane/video/song/song.hpp"
#include "support/midi_writer.hpp"

namespace {

using korvane::video::song::Note;
using korvane::video::song::Song;
using korvane::video::song::title_of;
using korvane_test::midi_file;
using korvane_test::MidiTrack;

// A note lists start, end, key, channel and velocity. `seconds` is the length of the whole file,
// which can run past the last note.
struct SongCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> file;
    std::vector<Note> notes;
    double seconds;
    bool upper_channels = false;
};

// Adds the End of Track itself, so cases that use it leave it out; cases with several tracks end
// each one themselves.
std::vector<std::uint8_t> one_track(MidiTrack t) { return midi_file(0, 480, {t.end()}); }

TEST(VideoSong, ReadsNotesAsDrawn) {
    // Tick arguments are steps from the event before. Without a tempo a quarter lasts 0.5 s, so
    // 480 ticks are 0.5 s.
    const std::vector<SongCase> cases = {
        {"480 ticks a quarter and no tempo: tick 960 is 1 s",
         [] { return one_track(MidiTrack().note_on(0, 0, 60, 100).note_off(960, 0, 60)); },
         {{0.0, 1.0, 60, 0, 100}},
         1.0},
        {"a tempo in another track governs every track from its tick",
         [] {
             // Tick 960 comes at 1 s under the default tempo. From there a quarter lasts 250000
             // µs, so the note's 480 ticks take 0.25 s, though the tempo stands in the other
             // track.
             MidiTrack tempo;
             tempo.tempo(960, 250000).end();
             MidiTrack notes;
             notes.note_on(960, 0, 60, 90).note_off(480, 0, 60).end();
             return midi_file(1, 480, {tempo, notes});
         },
         {{1.0, 1.25, 60, 0, 90}},
         1.25},
        {"a repeated note-on restarts the held note",
         [] {
             // The first start, velocity 80 included, is thrown away. The note runs from tick 480
             // to 960, and the second note-off finds nothing held.
             return one_track(
                 MidiTrack().note_on(0, 0, 60, 80).note_on(480, 0, 60, 90).note_off(480, 0, 60).note_off(0, 0, 60));
         },
         {{0.5, 1.0, 60, 0, 90}},
         1.0},
        {"the same key on two channels is two notes; channel 12 sets the upper channels",
         [] {
             return one_track(
                 MidiTrack().note_on(0, 0, 60, 10).note_on(0, 12, 60, 20).note_off(480, 12, 60).note_off(0, 0, 60));
         },
         {{0.0, 0.5, 60, 0, 10}, {0.0, 0.5, 60, 12, 20}},
         0.5,
         true},
        {"channel 13 is not an upper channel",
         [] { return one_track(MidiTrack().note_on(0, 13, 40, 1).note_off(240, 13, 40)); },
         {{0.0, 0.25, 40, 13, 1}},
         0.25},
        {"velocity 0 ends a note and never starts one; a lone note-off is ignored",
         [] {
             return one_track(MidiTrack()
                                  .note_off(0, 0, 50)
                                  .note_on(0, 0, 61, 0)
                                  .note_on(0, 0, 60, 70)
                                  .note_on(480, 0, 60, 0)
                                  .note_on(0, 0, 62, 0));
         },
         {{0.0, 0.5, 60, 0, 70}},
         0.5},
        {"a note held under the sustain pedal ends at its note-off",
         [] {
             // The pedal comes up at tick 960, which makes the file 1 s long, but the note still
             // ends at 0.5 s.
             return one_track(MidiTrack()
                                  .controller(0, 0, 64, 127)
                                  .note_on(0, 0, 60, 64)
                                  .note_off(480, 0, 60)
                                  .controller(480, 0, 64, 0));
         },
         {{0.0, 0.5, 60, 0, 64}},
         1.0},
        {"equal starts in note-on order across tracks, whatever the keys",
         [] {
             // Both notes start at 0, so the earlier track goes first, even though its key is
             // higher and its note ends later.
             MidiTrack a;
             a.note_on(0, 0, 90, 1).note_off(960, 0, 90).end();
             MidiTrack b;
             b.note_on(0, 1, 30, 2).note_off(480, 1, 30).end();
             return midi_file(1, 480, {a, b});
         },
         {{0.0, 1.0, 90, 0, 1}, {0.0, 0.5, 30, 1, 2}},
         1.0},
        {"notes sorted by start, not by their ends; a note left held is dropped",
         [] {
             // Key 62 ends first, at 0.75 s, yet comes second because it starts at 0.5 s. Key 64
             // gets no note-off and so no entry.
             return one_track(MidiTrack()
                                  .note_on(0, 0, 60, 5)
                                  .note_on(480, 0, 62, 6)
                                  .note_off(240, 0, 62)
                                  .note_off(240, 0, 60)
                                  .note_on(0, 0, 64, 7));
         },
         {{0.0, 1.0, 60, 0, 5}, {0.5, 0.75, 62, 0, 6}},
         1.0},
        {"a tempo track and an empty note track: no notes, length at the last End of Track",
         [] {
             // At 1000000 µs a quarter, 480 ticks last 1 s. The tracks end at 4 s and 1 s, and the
             // later end sets the length.
             MidiTrack tempo;
             tempo.tempo(0, 1000000).end(1920);
             MidiTrack notes;
             notes.end(480);
             return midi_file(1, 480, {tempo, notes});
         },
         {},
         4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = c.file();
        const auto song = Song::read(bytes);
        ASSERT_TRUE(song) << song.error();
        EXPECT_EQ(song->notes, c.notes);
        EXPECT_DOUBLE_EQ(song->seconds, c.seconds);
        EXPECT_EQ(song->upper_channels, c.upper_channels);
        // The key range is 21 to 108 in each case, whichever keys are played and even with no
        // notes.
        EXPECT_EQ(song->lowest_key, 21);
        EXPECT_EQ(song->highest_key, 108);
    }
}

TEST(VideoSong, RefusesWhatItCannotRead) {
    // The track itself is complete, with a note and its end, so the time format is what gets this
    // file refused.
    const auto smpte = midi_file(0, korvane_test::smpte_division(25, 40),
                                 {MidiTrack().note_on(0, 0, 60, 100).note_off(100, 0, 60).end()});
    EXPECT_EQ(Song::read(smpte).error(),
              "This MIDI file counts its time in film frames (SMPTE), which Make video doesn't read.");

    const std::vector<std::uint8_t> junk = {'R', 'I', 'F', 'F', 0, 0, 0, 4, 1, 2, 3, 4};
    const auto refused = Song::read(junk);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("This isn't a MIDI file that can be read (")) << refused.error();
    EXPECT_TRUE(refused.error().ends_with(").")) << refused.error();
    // Longer than the same sentence with empty brackets, so a reason must stand between them.
    EXPECT_GT(refused.error().size(), std::string("This isn't a MIDI file that can be read ().").size());
}

TEST(VideoSong, TitleFromPath) {
    // Underscores and other blanks, tabs and the wide space included, shrink to single spaces, and
    // the ends are trimmed. Only the last extension goes, and .mid alone counts as a name. Bytes
    // that aren't UTF-8 become replacement marks: FF and FE give one each, while the cut-off pair
    // E2 82 gives one together.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/m/Blue_Harbour__live.mid", "Blue Harbour live"},
        {"take.2.mid", "take.2"},
        {".mid", ".mid"},
        {"__.mid", ""},
        {"/m/songs/", "songs"},
        {"/m/songs/./", "songs"},
        {"/m/..", ""},
        {"/", ""},
        {"", ""},
        {"noext", "noext"},
        {"  spaced\t out \u2003song .mid", "spaced out song"},
        {"bad\xff\xfe_name.mid", "bad\uFFFD\uFFFD name"},
        {"cut\xe2\x82_short.mid", "cut\uFFFD short"},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(title_of(path), title) << path;
}

}  // namespace
