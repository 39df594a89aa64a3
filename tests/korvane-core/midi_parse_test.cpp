/*
 * Pins down what the parser makes of MIDI bytes: event times, order, kinds, channels, the ignored
 * and dropped counts, and the exact text of each refusal. Most tests describe tracks with
 * MidiTrack, turn them into a file with midi_file, parse that and compare the result with values
 * worked out by hand. The refusal test writes its bytes itself, because it needs lengths and
 * contents that do not fit together. Deltas are in ticks from the previous event of the same
 * track.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvane_core/midi/parse.hpp"
#include "support/midi_writer.hpp"

namespace {

using korvane_core::midi::Event;
using korvane_core::midi::EventKind;
using korvane_core::midi::parse;
using korvane_core::midi::Parsed;
using korvane_test::midi_file;
using korvane_test::MidiTrack;
using korvane_test::smpte_division;

// For files that must be readable. A refusal is recorded as a failure with its message, and the
// empty result lets the caller go on, so callers check the event count before they index into the
// list.
Parsed parsed(const std::vector<std::uint8_t>& bytes) {
    auto result = parse(bytes);
    EXPECT_TRUE(result.has_value()) << result.error();
    return result ? *result : Parsed{};
}

TEST(MidiParse, TempoMapsGiveTheNoteTimes) {
    struct Case {
        const char* what;
        std::vector<MidiTrack> tracks;
        double time;
    };
    // With 480 ticks per quarter, tick 960 is two quarters in. At 600000 microseconds each that is
    // 2 * 0.6 = 1.2 s. With the change at tick 480, one quarter takes 0.5 s and the next 0.25 s.
    // Without a tempo event the parser must assume 500000, which gives 1.0 s.
    std::vector<Case> cases;
    {
        MidiTrack tempo, notes;
        tempo.tempo(0, 600000).end();
        notes.note_on(960, 0, 60, 100).end();
        cases.push_back({"tempo track at tick 0", {tempo, notes}, 1.2});
    }
    {
        MidiTrack tempo, notes;
        tempo.tempo(0, 500000).tempo(480, 250000).end();
        notes.note_on(960, 0, 60, 100).end();
        cases.push_back({"tempo change halfway", {tempo, notes}, 0.5 + 0.25});
    }
    {
        MidiTrack notes;
        notes.note_on(960, 0, 60, 100).end();
        cases.push_back({"default tempo, leading silence kept", {notes}, 1.0});
    }
    {
        // A tempo change in a later track still governs the notes of earlier tracks after it.
        MidiTrack notes, tempo;
        notes.note_on(960, 0, 60, 100).end();
        tempo.tempo(480, 1000000).end();
        cases.push_back({"tempo in the last track", {notes, tempo}, 0.5 + 1.0});
    }
    for (const auto& c : cases) {
        const auto p = parsed(midi_file(1, 480, c.tracks));
        // Tempo events shape the times but give no event of their own, so just the note is left.
        ASSERT_EQ(p.events.size(), 1u) << c.what;
        EXPECT_EQ(p.events[0].kind, EventKind::NoteOn(60, 100)) << c.what;
        EXPECT_DOUBLE_EQ(p.events[0].time, c.time) << c.what;
    }
}

// Here a second holds frames per second times ticks per frame: 30 * 4 = 120 ticks, so tick 60
// falls at 0.5 s. Code 29 means a rate just above 29.97, not 29, and the expected value spells out
// the constant because the comparison allows only a few units in the last place.
TEST(MidiParse, SmpteTimeBasesUseFramesAndIgnoreTempo) {
    struct Case {
        int fps;
        std::uint8_t ticks_per_frame;
        std::uint32_t tick;
        double time;
    };
    const Case cases[] = {
        {25, 40, 1000, 1.0},  // one tick is 1 ms
        {24, 10, 240, 1.0},
        {30, 4, 60, 0.5},
        {29, 100, 2997, 2997.0 / (29.970027923583984 * 100.0)},
    };
    for (const auto& c : cases) {
        MidiTrack t;
        // If this tempo were applied to the SMPTE file, the times would come out different from
        // the table.
        t.tempo(0, 250000).note_on(c.tick, 3, 60, 90).end();
        const auto p = parsed(midi_file(0, smpte_division(c.fps, c.ticks_per_frame), {t}));
        ASSERT_EQ(p.events.size(), 1u) << c.fps;
        EXPECT_DOUBLE_EQ(p.events[0].time, c.time) << c.fps;
        EXPECT_EQ(p.events[0].channel, 3) << c.fps;
    }
}

// Four notes share tick 480, which is 0.5 s at the default tempo. The first track's two must come
// before the second track's two, each pair in the order written, so merging the tracks needs a
// stable order. The three formats give the same list: even the tracks of a format 2 file are laid
// over each other from time 0.
TEST(MidiParse, SimultaneousEventsKeepTrackOrderThenFileOrder) {
    MidiTrack first, second;
    first.note_on(0, 0, 60, 10).note_on(480, 0, 62, 11).note_on(0, 0, 64, 12).end();
    second.note_on(480, 1, 70, 20).note_on(0, 1, 72, 21).end();
    for (std::uint16_t format : {0, 1, 2}) {
        const auto p = parsed(midi_file(format, 480, {first, second}));
        const std::vector<Event> expected = {
            {EventKind::NoteOn(60, 10), 0.0, 0},  {EventKind::NoteOn(62, 11), 0.5, 0},
            {EventKind::NoteOn(64, 12), 0.5, 0},  {EventKind::NoteOn(70, 20), 0.5, 1},
            {EventKind::NoteOn(72, 21), 0.5, 1},
        };
        EXPECT_EQ(p.events, expected) << "format " << format;
    }
}

TEST(MidiParse, MessagesBecomeEventsOrCounts) {
    struct Case {
        const char* what;
        MidiTrack track;
        std::vector<EventKind> events;
        std::size_t ignored;
        std::size_t dropped;
    };
    // Each row starts from a fresh track, so no events leak from one case into the next.
    auto track = [] { return MidiTrack{}; };
    // Keys 21 to 108 are kept. Only a note-on that would sound outside that range adds to dropped;
    // a release there, written either way, vanishes without a count. Controllers 64, 66 and 67
    // become pedal events with their value unchanged, while other controllers and the remaining
    // channel messages add to ignored.
    const Case cases[] = {
        {"note on", track().note_on(0, 0, 60, 100), {EventKind::NoteOn(60, 100)}, 0, 0},
        {"velocity 0 is a note off", track().note_on(0, 0, 60, 0), {EventKind::NoteOff(60)}, 0, 0},
        {"note off", track().note_off(0, 0, 108, 30), {EventKind::NoteOff(108)}, 0, 0},
        {"piano range ends", track().note_on(0, 0, 21, 1).note_on(0, 0, 108, 127),
         {EventKind::NoteOn(21, 1), EventKind::NoteOn(108, 127)}, 0, 0},
        {"key 20 is dropped", track().note_on(0, 0, 20, 100), {}, 0, 1},
        {"key 109 is dropped", track().note_on(0, 0, 109, 100), {}, 0, 1},
        {"silent note outside is not counted", track().note_on(0, 0, 20, 0), {}, 0, 0},
        {"note off outside is not counted", track().note_off(0, 0, 127, 0), {}, 0, 0},
        {"pedals", track().controller(0, 0, 64, 127).controller(0, 0, 66, 0).controller(0, 0, 67, 64),
         {EventKind::Sustain(127), EventKind::Sostenuto(0), EventKind::Soft(64)}, 0, 0},
        {"controllers 7, 1 and a pitch bend",
         track().controller(0, 0, 7, 100).controller(0, 0, 1, 20).pitch_bend(0, 0, 9000), {}, 3, 0},
        {"program, key and channel pressure",
         track().program(0, 0, 5).key_pressure(0, 0, 60, 3).channel_pressure(0, 0, 9), {}, 3, 0},
        {"sysex, escape and meta events are skipped silently",
         track().sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).escape(0, {0xF8}).meta(0, 0x03, {'b', 'a', 's', 's'}),
         {}, 0, 0},
    };
    for (const auto& c : cases) {
        // The rows are const, so the end-of-track event is added to a copy.
        MidiTrack t = c.track;
        t.end();
        const auto p = parsed(midi_file(0, 96, {t}));
        std::vector<EventKind> kinds;
        for (const auto& e : p.events) kinds.push_back(e.kind);
        EXPECT_EQ(kinds, c.events) << c.what;
        EXPECT_EQ(p.ignored, c.ignored) << c.what;
        EXPECT_EQ(p.dropped, c.dropped) << c.what;
    }
}

TEST(MidiParse, ChannelFilterKeepsOneChannelAndItsCounts) {
    // Channel 3 (index 2) on one track, channels 1 and 3 mixed on another whose tempo change
    // still times the kept notes.
    MidiTrack conductor;
    // One quarter is 96 ticks and lasts 1 s here, so the kept notes of the other track must fall
    // at 1.0 and 2.0 s. At the default tempo they would fall at 0.5 and 1.0 s, which would show
    // that the filter had lost the tempo.
    conductor.tempo(0, 1000000).note_on(0, 0, 60, 90).controller(0, 0, 7, 1).note_on(0, 0, 10, 90).end();
    MidiTrack mixed;
    mixed.note_on(96, 2, 64, 80).program(0, 2, 3).note_on(0, 2, 110, 80).note_on(0, 0, 67, 70).note_off(96, 2, 64).end();
    const auto bytes = midi_file(1, 96, {conductor, mixed});

    struct Case {
        std::optional<std::uint8_t> channel;
        std::vector<Event> events;
        std::size_t ignored;
        std::size_t dropped;
    };
    // Channels 0 and 2 each have one ignored message and one note outside the key range, so the
    // unfiltered counts of 2 and 2 split into 1 and 1. A channel that does not occur gives an
    // empty list and zero counts, not an error.
    const Case cases[] = {
        {std::nullopt,
         {{EventKind::NoteOn(60, 90), 0.0, 0}, {EventKind::NoteOn(64, 80), 1.0, 2}, {EventKind::NoteOn(67, 70), 1.0, 0},
          {EventKind::NoteOff(64), 2.0, 2}},
         2, 2},
        {2, {{EventKind::NoteOn(64, 80), 1.0, 2}, {EventKind::NoteOff(64), 2.0, 2}}, 1, 1},
        {0, {{EventKind::NoteOn(60, 90), 0.0, 0}, {EventKind::NoteOn(67, 70), 1.0, 0}}, 1, 1},
        {5, {}, 0, 0},
    };
    for (const auto& c : cases) {
        // -1 in the trace stands for the case without a filter.
        SCOPED_TRACE(c.channel ? int(*c.channel) : -1);
        const auto p = parse(bytes, c.channel);
        ASSERT_TRUE(p.has_value()) << p.error();
        EXPECT_EQ(p->events, c.events);
        EXPECT_EQ(p->ignored, c.ignored);
        EXPECT_EQ(p->dropped, c.dropped);
    }
}

// Builds the same music twice, with and without repeated status bytes, and expects equal events.
TEST(MidiParse, RunningStatusReadsLikeFullStatus) {
    auto build = [](bool running) {
        MidiTrack t;
        t.running_status = running;
        t.note_on(0, 2, 60, 100).note_on(10, 2, 64, 100).note_on(10, 2, 60, 0).controller(0, 2, 64, 127);
        // Running status carries across a meta event: some files lean on it.
        t.meta(0, 0x01, {'x'});
        if (running) {
            // Delta 0, controller 64, value 0. The parser has to take the status from the
            // controller message before the meta event.
            t.raw({0x00, 0x40, 0x00});  // a further controller message, written without its status byte
        } else {
            t.controller(0, 2, 64, 0);
        }
        t.end();
        return midi_file(0, 480, {t});
    };
    const auto full = parsed(build(false));
    const auto running = parsed(build(true));
    // Files of equal size would suggest that no status byte was left out, and the comparison below
    // would prove nothing.
    EXPECT_LT(build(true).size(), build(false).size());
    EXPECT_EQ(running.events, full.events);
    ASSERT_EQ(full.events.size(), 5u);
    // The last event is the one whose status had to be remembered, so its kind and channel are
    // checked by value, not just against the other file.
    EXPECT_EQ(full.events[4].kind, EventKind::Sustain(0));
    EXPECT_EQ(full.events[4].channel, 2);
}

TEST(MidiParse, FileShapesThatAreStillReadable) {
    MidiTrack t;
    t.note_on(0, 0, 60, 100);  // no end-of-track event
    auto no_end = midi_file(0, 480, {t});
    EXPECT_EQ(parsed(no_end).events.size(), 1u);

    // An unknown chunk before the track is skipped, and bytes after the last track are ignored.
    auto with_alien = midi_file(0, 480, {});
    // Byte 11 is the low byte of the track count: 4 bytes of name, 4 of length and 2 of format
    // come before the count. The unknown chunk must not use up this one announced track.
    with_alien[11] = 1;  // one track announced
    with_alien.insert(with_alien.end(), {'X', 'F', 'I', 'H', 0, 0, 0, 2, 0xAB, 0xCD});
    const auto track = midi_file(0, 480, {MidiTrack{}.note_on(0, 0, 61, 1).end()});
    // Skips the 14 header bytes of the second file, which leaves its track chunk alone.
    with_alien.insert(with_alien.end(), track.begin() + 14, track.end());
    with_alien.insert(with_alien.end(), {0xDE, 0xAD});
    const auto p = parsed(with_alien);
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_EQ(p.events[0].kind, EventKind::NoteOn(61, 1));

    // Events after the end-of-track event carry no meaning.
    auto after_end = midi_file(0, 480, {MidiTrack{}.end().note_on(0, 0, 60, 100)});
    EXPECT_TRUE(parsed(after_end).events.empty());

    // A header chunk longer than 6 bytes: the extra bytes are skipped.
    auto long_header = midi_file(0, 480, {MidiTrack{}.note_on(0, 0, 60, 100).end()});
    // Byte 7 is the low byte of the header length. The two extra bytes go in at 14, right after
    // the six the parser uses, so the track chunk moves to 16 and is found only if the stated
    // length is followed.
    long_header[7] = 8;
    long_header.insert(long_header.begin() + 14, {0, 0});
    EXPECT_EQ(parsed(long_header).events.size(), 1u);

    // No tracks at all: an empty list.
    EXPECT_TRUE(parsed(midi_file(1, 480, {})).events.empty());
}

TEST(MidiParse, UnreadableFilesAreRefusedWithTheReason) {
    // Writes the 14 header bytes with each field high byte first. The track count is only a claim,
    // as no track follows.
    auto header = [](std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
        return std::vector<std::uint8_t>{'M', 'T', 'h', 'd', 0, 0, 0, 6,
                                         static_cast<std::uint8_t>(format >> 8), static_cast<std::uint8_t>(format),
                                         static_cast<std::uint8_t>(tracks >> 8), static_cast<std::uint8_t>(tracks),
                                         static_cast<std::uint8_t>(division >> 8),
                                         static_cast<std::uint8_t>(division)};
    };
    // Puts the body behind 14 header bytes and 8 bytes of chunk name and length, so it starts at
    // byte 22 of the file. The length always matches the body; a chunk that claims too much is
    // made by cutting the result afterwards.
    auto with_track = [&](std::vector<std::uint8_t> body) {
        auto bytes = header(0, 1, 480);
        const auto n = static_cast<std::uint32_t>(body.size());
        bytes.insert(bytes.end(), {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(n >> 24),
                                   static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n)});
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    auto cut = [](std::vector<std::uint8_t> b, std::size_t n) {
        b.resize(n);
        return b;
    };
    // Positions in the messages count from 0 at the start of the file. A truncated event is
    // reported at its delta, byte 22, but a wrong byte at its own place: in 0, 0x90, 60, 0x80 the
    // second status is at 22 + 3 = 25. Tracks are numbered from 1. The frame rate code is the raw
    // high byte of the division, where -23 is stored as 256 - 23 = 233.
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string message;
    } cases[] = {
        {"empty", {}, "the file does not start with an MThd header"},
        {"a wave file", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "the file does not start with an MThd header"},
        {"header cut short", cut(header(0, 1, 480), 12), "the file ends inside the header"},
        {"header too short", {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1}, "the header is 4 bytes long (6 expected)"},
        {"format 3", header(3, 0, 480), "format 3 is not 0, 1 or 2"},
        {"0 ticks per quarter", header(1, 0, 0), "the header gives 0 ticks per quarter note"},
        {"0 ticks per frame", header(0, 0, smpte_division(25, 0)), "SMPTE timing with 0 ticks per frame"},
        {"unknown frame rate", header(0, 0, smpte_division(23, 4)), "SMPTE timing with an unknown frame rate code 233"},
        {"missing track", header(1, 2, 480), "the file ends before track 1 of 2"},
        {"track chunk past the end", cut(with_track({0, 0x90, 60, 100}), 22),
         "track 1 claims 4 bytes but the file ends after 0"},
        {"message cut short", with_track({0, 0x90, 60}), "track 1: the track ends inside the event at byte 22"},
        {"delta without event", with_track({0x81}), "track 1: the track ends inside the event at byte 22"},
        {"data byte first", with_track({0, 60, 100}), "track 1: a data byte without a status byte at byte 23"},
        {"status inside a message", with_track({0, 0x90, 60, 0x80, 0}),
         "track 1: status byte 0x80 inside a message at byte 25"},
        {"system common byte", with_track({0, 0xF4}), "track 1: status byte 0xF4, which a file cannot hold, at byte 23"},
        {"five-byte delta", with_track({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1}),
         "track 1: a variable-length number longer than 4 bytes at byte 22"},
        {"tempo of two bytes", with_track({0, 0xFF, 0x51, 2, 7, 0xA1}),
         "track 1: a tempo event of 2 bytes (3 expected) at byte 22"},
        {"sysex past the chunk", with_track({0, 0xF0, 5, 1, 2}), "track 1: the track ends inside the event at byte 22"},
        {"meta type missing", with_track({0, 0xFF}), "track 1: the track ends inside the event at byte 22"},
    };
    for (const auto& c : cases) {
        const auto result = parse(c.bytes);
        ASSERT_FALSE(result.has_value()) << c.what;
        // The whole text is compared, so any rewording or shifted position in the parser's
        // messages shows up here.
        EXPECT_EQ(result.error(), "invalid MIDI file: " + c.message) << c.what;
    }
}

}  // namespace
