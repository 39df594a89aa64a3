/*
 * Checks the reading of a part file, text with one timed OSC message to a line, into events sorted
 * by time. A message that is well formed but unusable only raises a count, whereas a line that is
 * not seconds and an address fails the whole text with its line number. The tests go from accepted
 * lines through argument types and malformed lines to the channel filter.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/osc/part_file.hpp"

namespace {

using korvane::osc::parse_events;
using korvane_core::midi::Event;
using korvane_core::midi::EventKind;

// Each row is a whole file in one string.
TEST(PartFile, Lines) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<Event> events;
        // Counts messages that give no event because they are unknown, unfit or not meant for
        // files, such as /qx/level and /qx/ping. A key outside the keyboard, such as 10, is left
        // out of this count.
        std::size_t ignored;
    };
    // Channels are stored from 0, so a trailing 2 gives channel 1 and 16 gives 15. The strum-off
    // row needs state carried between lines: its NoteOffs for 60 and 64 come from the strum one
    // line earlier. The sort must be stable, since 62 and 60 both start at 1.0 and keep their file
    // order.
    const Case cases[] = {
        {"note on with channel", "0.5 /qx/note_on 60 100 2", {{EventKind::NoteOn(60, 100), 0.5, 1}}, 0},
        {"sustain through cc", "1 /qx/cc 64 127 1", {{EventKind::Sustain(127), 1.0, 0}}, 0},
        {"levels do not come from files", "2 /qx/level -6 1", {}, 1},
        {"unknown and unfit messages are ignored", "1 /qx/what 1\n1 /qx/note_on 60\n1 /qx/ping", {}, 3},
        {"notes outside the keyboard vanish uncounted", "1 /qx/note_on 10 100", {}, 0},
        {"velocity 0 is a note off", "1 /qx/note_on 60 0", {{EventKind::NoteOff(60), 1.0, 0}}, 0},
        {"strum and strum off", "1 /qx/strum 1 1 100 0 60 64\n2 /qx/strum_off 1",
         {{EventKind::Strum(0, 2, 1), 1.0, 0}, {EventKind::NoteOn(60, 100), 1.0, 0}, {EventKind::NoteOn(64, 100), 1.0, 0},
          {EventKind::NoteOff(60), 2.0, 0}, {EventKind::NoteOff(64), 2.0, 0}, {EventKind::StrumOff(), 2.0, 0}},
         0},
        {"sorted by time, equal times in file order", "2 /qx/note_off 62\n1 /qx/note_on 62 80\n1 /qx/note_on 60 70\n0.5e0 /qx/note_off 60",
         {{EventKind::NoteOff(60), 0.5, 0}, {EventKind::NoteOn(62, 80), 1.0, 0}, {EventKind::NoteOn(60, 70), 1.0, 0},
          {EventKind::NoteOff(62), 2.0, 0}},
         0},
        {"comments, blanks, CRLF and a lone CR", "# a part\r\n\r\n  \t# indented comment\r\n1 /qx/note_on 60 100\r\n\r",
         {{EventKind::NoteOn(60, 100), 1.0, 0}}, 0},
        {"comments only", "# nothing\n\n#", {}, 0},
        {"an empty file", "", {}, 0},
        {"no velocity mapping, floats round", "+3 /qx/note_on 60.4 99.5 16", {{EventKind::NoteOn(60, 100), 3.0, 15}}, 0},
        {"-0 seconds", "-0 /qx/note_on 60 100", {{EventKind::NoteOn(60, 100), -0.0, 0}}, 0},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_events(c.text);
        // ASSERT, because the checks below reach into the parsed value, which a failed reading
        // doesn't hold; error() is evaluated just when this fails.
        ASSERT_TRUE(parsed) << c.what << ": " << parsed.error();
        EXPECT_EQ(parsed->events, c.events) << c.what;
        EXPECT_EQ(parsed->ignored, c.ignored) << c.what;
        EXPECT_EQ(parsed->dropped, 0u) << c.what;
    }
}

TEST(PartFile, ArgumentKinds) {
    // A bend needs three leading numbers, so it shows how fields became arguments: 3000000000 is
    // beyond 32 bits and reads as a float (a number), 12x stays a text, and 1e40 is beyond the
    // float range, an infinite float that ends the leading numbers.
    const auto parsed = parse_events("1 /qx/note_bend 60 1 3000000000\n1 /qx/note_bend 60 1 12x\n1 /qx/note_bend 60 1 1e40");
    ASSERT_TRUE(parsed);
    // The number beyond 32 bits is clamped like other cents: 3000000000 becomes 1200.
    EXPECT_EQ(parsed->events, (std::vector<Event>{{EventKind::Bend(60, 1200), 1.0, 0}}));
    // The other two lines are left with two leading numbers, one short of a bend, so they count as
    // ignored and don't fail the file.
    EXPECT_EQ(parsed->ignored, 2u);
}

// One bad line discards the events before it too: the row ending in "." has two good notes and
// still gives just the error.
TEST(PartFile, MalformedLinesStopTheReading) {
    struct Case {
        std::string text;
        // Line numbers start at 1 and include comments and blank lines. The quoted line has lost
        // its surrounding blanks and its CR, as the "inf" row shows.
        std::string error;
    };
    const Case cases[] = {
        {"# one\n\n-1 /qx/note_on 60 100", "line 3: not SECONDS ADDRESS ARG ...: -1 /qx/note_on 60 100"},
        {"1.0", "line 1: not SECONDS ADDRESS ARG ...: 1.0"},
        {"1 /qx/ping\r\n\r\n  inf /qx/ping  \r\n", "line 3: not SECONDS ADDRESS ARG ...: inf /qx/ping"},
        {"nan /qx/ping", "line 1: not SECONDS ADDRESS ARG ...: nan /qx/ping"},
        {"0x10 /qx/ping", "line 1: not SECONDS ADDRESS ARG ...: 0x10 /qx/ping"},
        {"1e999 /qx/ping", "line 1: not SECONDS ADDRESS ARG ...: 1e999 /qx/ping"},
        {"1 /qx/note_on 60 100\n2 /qx/note_on 62 100\n.", "line 3: not SECONDS ADDRESS ARG ...: ."},
        // A line of any length is quoted in a bounded length, cut in the middle.
        {std::string(1 << 20, '\0'),
         "line 1: not SECONDS ADDRESS ARG ...: " + std::string(120, '\0') + "[\u2026]" + std::string(80, '\0')},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_events(c.text);
        // Reading error() from a successful result would be undefined, so the test stops here if
        // the text was accepted.
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(PartFile, ChannelFilterKeepsOneChannelAndCountsEveryIgnoredMessage) {
    const std::string text =
        "1 /qx/note_on 60 100 1\n"
        "1 /qx/note_on 62 100 2\n"
        "2 /qx/level -3 2\n"
        "0.5 /qx/cc 64 127 2\n";
    // The filter counts channels from 0, so 1 picks the lines that end in 2.
    const auto parsed = parse_events(text, 1);
    ASSERT_TRUE(parsed);
    // Filtering doesn't disturb the sorting: the pedal at 0.5 stands last in the text and comes
    // out first.
    EXPECT_EQ(parsed->events, (std::vector<Event>{{EventKind::Sustain(127), 0.5, 1}, {EventKind::NoteOn(62, 100), 1.0, 1}}));
    // The one is /qx/level. The note on the other channel is filtered out without being counted.
    EXPECT_EQ(parsed->ignored, 1u);
}

}  // namespace
