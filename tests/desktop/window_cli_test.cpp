/*
 * Tests how the desktop program's command line becomes either a record of options or a text with a
 * status. Most cases hand only the arguments after the program name to a small helper, which puts
 * a fixed path in front, and then compare fields of the record or search the error's text. Between
 * them they pin the defaults, the spelling of the options, where a typed preset ends up, the order
 * of the help and the program name in the usage line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvane/desktop/window_cli.hpp"

namespace {

using Args = std::vector<std::string>;

// Takes the list by value, so putting the program path in front leaves the caller's arguments
// alone. The usage texts take their program name from this first element, which is why the tests
// below expect "Usage: Korvane".
auto read(Args tail) {
    tail.insert(tail.begin(), "/opt/korvane/bin/Korvane");
    return korvane::WindowCli::read(tail);
}

TEST(WindowCli, NoArgumentsGiveTheDefaults) {
    auto a = read({});
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_FALSE(a->file);
    EXPECT_FALSE(a->midi_in);
    EXPECT_FALSE(a->midi_out);
    EXPECT_FALSE(a->settings);
    // Compared exactly, so the default must be the same double as the literal, not merely close to
    // it.
    EXPECT_EQ(a->delay, 0.02);
    EXPECT_EQ(a->osc_in, 9313);
    EXPECT_FALSE(a->silent);
    EXPECT_FALSE(a->exclusive);
    EXPECT_EQ(a->sound.preset, "default");
    EXPECT_EQ(a->sound.seed, 1u);
    EXPECT_FALSE(a->video.make_video);
    EXPECT_FALSE(a->video.preset);
    EXPECT_FALSE(a->home);
    EXPECT_FALSE(a->host);
}

TEST(WindowCli, EveryOptionReachesTheRecord) {
    // Some values are chosen for their form: "1e-2" is a delay with an exponent, 0 is the lowest
    // port accepted, and "-5" is taken as the picture position although it starts with a hyphen.
    // For --osc-in a hyphen is refused, as the error table below shows.
    auto a = read({"song one.mid", "--midi-in", "Keystation", "--delay", "1e-2", "--osc-in", "0", "--silent",
                   "--exclusive", "--midi-out", "Through", "--preset", "Warm Nylon", "--preset-file", "mine.json",
                   "--space", "Hall", "--set", "gain=-3", "--set", "body_mix=0.5", "--curves",
                   "string_hf=-1,0,0,0,0,0,0,1", "-q", "draft", "--seed", "7", "-v", "--settings", "test.json",
                   "--make-video", "v.mid", "--title", "T", "--second-line", "S", "--colors", "Warm", "--shape",
                   "landscape", "--folder", "tessaly", "--tag", "off", "--end-card", "on", "--progress-bar", "no",
                   "--picture", "p.png", "--picture-position", "-5", "--note-color", "#102030", "--reply-port",
                   "9000"});
    ASSERT_TRUE(a) << a.error().text;
    EXPECT_EQ(a->file, "song one.mid");
    EXPECT_EQ(a->midi_in, "Keystation");
    EXPECT_EQ(a->delay, 0.01);
    EXPECT_EQ(a->osc_in, 0);
    EXPECT_TRUE(a->silent);
    EXPECT_TRUE(a->exclusive);
    EXPECT_EQ(a->midi_out, "Through");
    // With --make-video present the typed preset leaves the sound, which falls back to "default",
    // while --preset-file, --space and the other sound options stay where they are.
    EXPECT_EQ(a->sound.preset, "default") << "a preset typed with --make-video goes to the video";
    EXPECT_EQ(a->video.preset, "Warm Nylon");
    EXPECT_EQ(a->sound.preset_file, "mine.json");
    EXPECT_EQ(a->sound.space, "Hall");
    // --set may be repeated and its values keep the order typed. A second --midi-in, by contrast,
    // is an error.
    EXPECT_EQ(a->sound.sets, (std::vector<std::string>{"gain=-3", "body_mix=0.5"}));
    EXPECT_EQ(a->sound.curves, (std::vector<std::string>{"string_hf=-1,0,0,0,0,0,0,1"}));
    EXPECT_EQ(a->sound.quality, korvane::quality_from_word("draft"));
    EXPECT_EQ(a->sound.seed, 7u);
    EXPECT_TRUE(a->sound.verbose);
    EXPECT_EQ(a->settings, "test.json");
    const auto& v = a->video;
    EXPECT_EQ(v.make_video, "v.mid");
    EXPECT_EQ(v.title, "T");
    EXPECT_EQ(v.second_line, "S");
    EXPECT_EQ(v.colors, "Warm");
    EXPECT_EQ(v.shape, "landscape");
    EXPECT_EQ(v.folder, "tessaly");
    EXPECT_EQ(v.tag, "off");
    EXPECT_EQ(v.end_card, "on");
    EXPECT_EQ(v.progress_bar, "no");
    EXPECT_EQ(v.picture, "p.png");
    EXPECT_EQ(v.picture_position, -5);
    EXPECT_EQ(v.note_color, "#102030");
    EXPECT_EQ(v.reply_port, 9000);
}

TEST(WindowCli, APresetMovesToTheVideoOnlyWhenTypedWithIt) {
    // The product's default sound by another name: the window keeps "default", the video gets
    // the name as typed.
    auto both = read({"--make-video", "s.mid", "--preset", "Session Electric Bass"});
    // ASSERT rather than EXPECT, since the lines after it read the record, which exists only when
    // reading succeeded.
    ASSERT_TRUE(both) << both.error().text;
    EXPECT_EQ(both->video.preset, "Session Electric Bass");
    EXPECT_EQ(both->sound.preset, "default");

    auto preset_alone = read({"--preset", "Warm Nylon"});
    ASSERT_TRUE(preset_alone);
    EXPECT_EQ(preset_alone->sound.preset, "Warm Nylon");
    EXPECT_FALSE(preset_alone->video.preset);

    // The video's preset stays empty here, so an empty value means "none was typed" and can be
    // told from someone typing the default by name.
    auto video_alone = read({"--make-video", "s.mid"});
    ASSERT_TRUE(video_alone);
    EXPECT_EQ(video_alone->sound.preset, "default");
    EXPECT_FALSE(video_alone->video.preset) << "the default preset was not typed";
}

// Help and version come back through the error side as well, with the same status 2 as a usage
// error, so a caller can show the text and end in one way for all of them.
TEST(WindowCli, HelpVersionAndUsageErrorsAreTextsWithStatusTwo) {
    struct Row {
        Args args;
        std::string contains;
    };
    // The rows sit at the edges of the rules: 65536 is one past the highest port, and "-1" after
    // --osc-in is not taken as its value, so the message speaks of a missing value and not of a
    // bad number.
    const Row rows[] = {
        {{"-V"}, "Korvane 1.1.0\n"},
        {{"--version"}, "Korvane 1.1.0\n"},
        {{"--help"}, "The player in a window of its own\n\nUsage: Korvane [OPTIONS] [FILE]\n"},
        {{"-h"}, "Print version"},
        {{"--osc-in", "65536"}, "error: invalid value '65536' for '--osc-in': not a whole number from 0 to 65535"},
        {{"--osc-in", "-1"}, "error: a value is required for '--osc-in'"},
        {{"--delay", "abc"}, "error: invalid value 'abc' for '--delay': not a decimal number"},
        {{"a.mid", "b.mid"}, "error: unexpected argument 'b.mid' found"},
        {{"--midi-in", "a", "--midi-in", "b"}, "error: the argument '--midi-in' cannot be used multiple times"},
        {{"--title", "T"}, "error: the argument '--title' cannot be used without '--make-video'"},
        {{"--picture-position", "3"}, "error: the argument '--picture-position' cannot be used without '--make-video'"},
        {{"--window"}, "error: unexpected argument '--window' found"},
    };
    for (const Row& r : rows) {
        auto a = read(r.args);
        // Ends the test at the first row that is accepted, because there is then no error to look
        // into.
        ASSERT_FALSE(a) << r.args.front();
        EXPECT_EQ(a.error().status, 2) << r.args.front();
        EXPECT_NE(a.error().text.find(r.contains), std::string::npos) << a.error().text;
    }
    // The table looks only for the first part of a message; this checks that the usage line and
    // the pointer to --help follow it.
    auto error = read({"--delay", "abc"});
    EXPECT_NE(error.error().text.find("Usage: Korvane [OPTIONS] [FILE]\n\nFor more information, try '--help'."),
              std::string::npos)
        << error.error().text;
}

TEST(WindowCli, HelpListsTheGroupsInTheirOrder) {
    auto help = read({"--help"});
    ASSERT_FALSE(help);
    const std::string& text = help.error().text;
    // Each search starts at the previous hit, so an option listed too early is not found and fails
    // the test. "[FILE]  " has two trailing spaces to pass over the usage line, where a line break
    // follows "[FILE]" at once.
    std::size_t last = 0;
    for (const char* option : {"[FILE]  ", "--midi-in <MIDI_IN>", "--delay <DELAY>", "[default: 0.02]",
                               "--osc-in <OSC_IN>", "[default: 9313]", "--silent", "--exclusive", "--midi-out",
                               "--preset <PRESET>", "--verbose", "--settings <FILE>", "--make-video <FILE>",
                               "--reply-port <REPLY_PORT>", "-h, --help", "-V, --version"}) {
        const std::size_t at = text.find(option, last);
        ASSERT_NE(at, std::string::npos) << option << " after offset " << last << "\n" << text;
        last = at;
    }
}

TEST(WindowCli, ShowsTheProgramByTheFileNameItWasStartedAs) {
    // A relative path and another file name: the folders are dropped and the rest is shown. The
    // unknown option is there only to bring up the usage line.
    auto error = korvane::WindowCli::read(Args{"./build/korvane-test", "--bad"});
    ASSERT_FALSE(error);
    EXPECT_NE(error.error().text.find("Usage: korvane-test [OPTIONS] [FILE]"), std::string::npos) << error.error().text;
}

}  // namespace
