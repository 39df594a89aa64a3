/*
 * Drives the playing of a MIDI file through the app, from the overview drawn from its events to
 * loading, seeking, stopping and reaching the end. Most tests write a small MIDI file into the
 * fixture's folder, load it, and then read the app's status line and the transport inside
 * `file_play`. That object exists only while a file is loaded, so it is checked before use where a
 * load or a key press might have left it empty. The status line changes both on direct calls and
 * on `tick`, which is what notices that a file has ended.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "korvane/live/file_play.hpp"
#include "playing_fixture.hpp"
#include "support/eventually.hpp"
#include "support/midi_writer.hpp"

namespace {

using korvane::live::Overview;
using korvane_core::midi::Event;
using korvane_core::midi::EventKind;
using korvane_live_test::Playing;

Event at(double time, EventKind kind) { return Event{kind, time, 0}; }

TEST(NoteOverview, NotesSpreadOverTheColumnsTheySound) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        // (first column, last column, level) of each note as it should count.
        std::vector<std::tuple<std::size_t, std::size_t, float>> notes;
    };
    // It sounds no note, but its time sets the length. Over 10 s the 600 columns give 60 a second,
    // so a note from 0 to 1 s covers columns 0 to 60, both included, and one lasting to the end
    // stops at 599.
    const auto end_marker = at(10.0, EventKind::Sostenuto(0));  // makes the file 10 s long
    const std::vector<Case> cases{
        {"a second of velocity 100 in a 10 s file",
         {at(0.0, EventKind::NoteOn(60, 100)), at(1.0, EventKind::NoteOff(60)), end_marker},
         {{0, 60, 10000.0f}}},
        {"a note still sounding counts to the end",
         {at(5.0, EventKind::NoteOn(60, 10)), end_marker},
         {{300, 599, 100.0f}}},
        {"the sustain pedal holds a released note until it comes up",
         {at(0.0, EventKind::NoteOn(60, 10)), at(1.0, EventKind::Sustain(127)), at(2.0, EventKind::NoteOff(60)),
          at(5.0, EventKind::Sustain(0)), end_marker},
         {{0, 300, 100.0f}}},
        {"a note struck again ends where it is struck again",
         {at(0.0, EventKind::NoteOn(60, 10)), at(2.0, EventKind::NoteOn(60, 20)), at(4.0, EventKind::NoteOff(60)),
          end_marker},
         {{0, 120, 100.0f}, {120, 240, 400.0f}}},
        {"a note off of a silent key under the pedal stays silent",
         {at(1.0, EventKind::Sustain(100)), at(2.0, EventKind::NoteOff(61)), at(3.0, EventKind::Sustain(10)), end_marker},
         {}},
        {"no events", {}, {}},
    };
    for (const auto& c : cases) {
        // Starts at zero and adds up, since notes may share a column. A note counts as its
        // velocity squared: in the case struck again, column 120 belongs to both notes and holds
        // 100 + 400 = 500. These sums are whole numbers small enough for a float to hold exactly,
        // so comparing with == is sound.
        Overview expected{};
        for (auto [from, to, level] : c.notes)
            for (std::size_t col = from; col <= to; ++col) expected[col] += level;
        EXPECT_EQ(korvane::live::note_overview(c.events), expected) << c.name;
    }
}

// Each test gets a fresh fixture, so no loaded file, status or start point carries over from one
// to the next.
class FilePlaying : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto path = p.dir.path() / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // One note from 0 to 60 s at 120 beats a minute and 480 ticks a beat.
    std::filesystem::path minute() {
        // The track sets no tempo, so MIDI's default of 120 beats a minute holds: 480 * 120 ticks
        // are 120 beats, which last 60 s.
        korvane_test::MidiTrack track;
        track.note_on(0, 0, 60, 90).note_off(480 * 120, 0, 60).end();
        return write("minute.mid", korvane_test::midi_file(0, 480, {track}));
    }
    Playing p;
};

TEST_F(FilePlaying, OpeningStandsReadyAtTheStartAndPlayingStarts) {
    const auto path = minute();
    p.app->load_file(path, false);
    EXPECT_EQ(p.app->status, "Opened minute.mid. Click Play (or press Space) to hear it.");
    ASSERT_TRUE(p.app->file_play);
    EXPECT_TRUE(p.app->file_play->transport.stopped());
    EXPECT_EQ(p.app->file_play->transport.position(), 0.0);
    EXPECT_DOUBLE_EQ(p.app->file_play->transport.length(), 60.0);
    // The note sounds up to the very end, so even the last column carries its velocity squared.
    EXPECT_EQ(p.app->file_play->overview[599], 90.0f * 90.0f);
    // The note on and the note off; the end of the track is not kept as an event.
    EXPECT_EQ(p.app->file_play->song.events.size(), 2u);

    p.app->load_file(path, true);
    EXPECT_EQ(p.app->status, "Playing minute.mid.");
    ASSERT_TRUE(p.app->file_play);
    EXPECT_FALSE(p.app->file_play->transport.stopped());
    // The file's time 0 sounds one delay after the player's sample time now (held at 0).
    EXPECT_EQ(p.app->file_play->transport.origin(), static_cast<std::int64_t>(p.delay()));
}

TEST_F(FilePlaying, FilesThatCannotBePlayedSaySoAndLeaveNoFile) {
    // A good file is opened first, so the checks below show that a failed load also drops the file
    // that was there.
    p.app->load_file(minute(), false);
    p.app->load_file(p.dir.path() / "gone.mid", true);
    EXPECT_EQ(p.app->status, "gone.mid can't be played: No such file or directory (os error 2).");
    EXPECT_FALSE(p.app->file_play);

    p.app->load_file(write("bad.mid", {'n', 'o', 't', ' ', 'M', 'I', 'D', 'I', '.'}), false);
    EXPECT_TRUE(p.app->status.starts_with("bad.mid can't be played: invalid MIDI file")) << p.app->status;
    EXPECT_TRUE(p.app->status.ends_with(".")) << p.app->status;
    // The reason may end in a full stop or not; the status must close with exactly one.
    EXPECT_FALSE(p.app->status.ends_with("..")) << p.app->status;
    EXPECT_FALSE(p.app->file_play);
}

TEST_F(FilePlaying, JumpsAndTheStartPointStayInsideTheFile) {
    p.app->load_file(minute(), true);
    // This reference points into `file_play`, so nothing later in this test may load or stop a
    // file while it is in use.
    auto& transport = p.app->file_play->transport;

    // 3 - 5 would be -2 and is held at 0; below, 58 + 5 would be 63 and is held at the length, 60.
    transport.seek(3.0);
    p.app->jump_file(-5.0);
    EXPECT_EQ(transport.position(), 0.0);
    transport.seek(58.0);
    p.app->jump_file(5.0);
    EXPECT_EQ(transport.position(), 60.0);

    p.app->set_origin(true, 999.0);
    EXPECT_EQ(p.app->file_play->start_point, 60.0);
    p.app->set_origin(true, -4.0);
    EXPECT_EQ(p.app->file_play->start_point, 0.0);
    p.app->set_origin(true, 12.5);
    transport.seek(40.0);
    p.app->to_origin();
    EXPECT_EQ(transport.position(), 12.5);
    // With false the start point is removed rather than set to 0, which is why `to_origin` below
    // has nowhere to go.
    p.app->set_origin(false, 0.0);
    EXPECT_FALSE(p.app->file_play->start_point);
    transport.seek(40.0);
    p.app->to_origin();  // no start point: stays
    EXPECT_EQ(transport.position(), 40.0);
}

TEST_F(FilePlaying, StoppingFreezesThePlaceAndTurnsMidiOutOff) {
    p.app->load_file(minute(), true);
    // These are set by hand to stand for MIDI out in use: the app's own switch, the shared flag,
    // and the player's mute. Stopping has to reset all three, or the player would stay silent
    // afterwards.
    p.app->midi_out_on = true;
    p.app->midi_out_flag->store(true);
    p.app->player->stats()->mute.store(1);
    p.app->stop_file();
    EXPECT_FALSE(p.app->file_play);
    EXPECT_FALSE(p.app->midi_out_on);
    EXPECT_FALSE(p.app->midi_out_flag->load());
    EXPECT_EQ(p.app->player->stats()->mute.load(), 0);
}

}  // namespace

namespace {

TEST_F(FilePlaying, SpacePlaysAgainKeepingTheStartPointAndStops) {
    p.app->play_or_stop_file();  // no file: the list of files
    ASSERT_TRUE(p.app->dialog);
    const auto* list = p.app->dialog->as<korvane::live::Dialog::List>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->kind, korvane::live::ListKind::MidiFile);
    EXPECT_EQ(list->title, "Open MIDI file");
    EXPECT_EQ(list->rows, (std::vector<korvane::live::ListRow>{{"browse", "Browse for MIDI…"}}));
    EXPECT_EQ(list->selected, 0u);

    // Opened without playing, so the next call has a stopped file to start, and it must begin at
    // 30 s instead of 0.
    p.app->load_file(minute(), false);
    p.app->set_origin(true, 30.0);
    p.app->play_or_stop_file();
    EXPECT_EQ(p.app->status, "Playing minute.mid.");
    ASSERT_TRUE(p.app->file_play);
    EXPECT_FALSE(p.app->file_play->transport.stopped());
    EXPECT_EQ(p.app->file_play->start_point, 30.0);
    EXPECT_EQ(p.app->file_play->transport.position(), 30.0);

    // Unlike `stop_file`, this keeps `file_play` and only stops its transport, so the start point
    // survives for the next play.
    p.app->play_or_stop_file();
    EXPECT_EQ(p.app->status, "Stopped. Play starts again from the start point, or from the beginning.");
    EXPECT_TRUE(p.app->file_play->transport.stopped());
    EXPECT_EQ(p.app->file_play->start_point, 30.0);
}

// A file played to its end says so, unless the line tells of something else, and the Play
// button's face comes back. A file only opened has not finished anything.
TEST_F(FilePlaying, AFilePlayedToItsEndSaysItHasFinished) {
    korvane_test::MidiTrack track;
    track.note_on(0, 0, 60, 90).note_off(48, 0, 60).end();  // 50 ms at 960 ticks a second
    const auto path = write("short.mid", korvane_test::midi_file(0, 480, {track}));
    p.app->load_file(path, false);
    // Emptied so that any text the tick wrote would show; a file that never played must leave it
    // empty.
    p.app->status.clear();
    p.app->tick();
    EXPECT_EQ(p.app->status, "");

    p.app->load_file(path, true);
    ASSERT_TRUE(p.app->file_play);
    EXPECT_TRUE(p.app->file_play->running());
    p.app->tick();
    EXPECT_EQ(p.app->status, "Playing short.mid.");
    // Playback moves on as sound is taken from the player, so each try takes another 4800 before
    // asking whether the end has come.
    ASSERT_TRUE(korvane_test::eventually([&] {
        p.heard(4800);
        return p.app->file_play->transport.ended();
    }));
    p.app->tick();
    EXPECT_EQ(p.app->status, "The file has finished.");
    EXPECT_FALSE(p.app->file_play->running());

    // The end is reported again on later ticks, but only over an empty line or the file's own
    // "Playing" text; another message stays until it is cleared.
    p.app->status = "Velocity curve: for all notes.";
    p.app->tick();
    EXPECT_EQ(p.app->status, "Velocity curve: for all notes.");
    p.app->status.clear();  // as a built engine empties it
    p.app->tick();
    EXPECT_EQ(p.app->status, "The file has finished.");
}

}  // namespace
