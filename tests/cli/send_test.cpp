// The send command through the built tool, up to the point where it would need a port: the
// listing, and each refusal with its text, its place in the order of the checks and status 2.
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_tool.hpp"
#include "korvane_core/midi/parse.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane_test::run_tool;

void write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(Send, ListsThePortsWithoutReadingTheFile) {
    const auto listed = run_tool({"send", "/nonexistent/song.mid", "--list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.err, "");
    EXPECT_TRUE(std::regex_match(listed.out, std::regex("([^\n]+\n)*"))) << listed.out;

    const auto no_input = run_tool({"send", "--list"});
    EXPECT_EQ(no_input.status, 2);
    EXPECT_EQ(no_input.out, "");
}

TEST(Send, RefusesInTheOrderOfItsChecks) {
    korvane_test::TempFolder folder("send-refusals");
    const auto song = folder.path() / "song.mid";
    korvane_test::MidiTrack track;
    track.note_on(0, 0, 60, 100).note_off(480, 0, 60).end();
    write(song, korvane_test::midi_file(0, 480, {track}));
    const auto text = folder.path() / "notes.mid";
    const std::vector<std::uint8_t> not_midi = {'h', 'e', 'l', 'l', 'o', '\n'};
    write(text, not_midi);
    const std::string reader_says = korvane_core::midi::parse(not_midi).error();

    struct Case {
        std::vector<std::string> args;
        std::string error;  // a pattern
    };
    const std::vector<Case> cases = {
        // the start time first, before the file is looked at
        {{"send", "/nonexistent/song.mid", "--from", "x"}, "--from: cannot read 'x' as a time"},
        {{"send", song.string(), "--from", "1:2:3"}, "--from: cannot read '1:2:3' as a time"},
        // then the file, before any port
        {{"send", "/nonexistent/song.mid", "--port", "no port has this name"},
         "/nonexistent/song\\.mid: No such file or directory \\(os error 2\\)"},
        {{"send", text.string(), "--port", "no port has this name"},
         std::regex_replace(text.string() + ": " + reader_says, std::regex(R"([.()\\])"), R"(\$&)")},
        // then the port
        {{"send", song.string(), "--port", "no port has this name", "--from", "0:35.8"},
         "no MIDI output port matching 'no port has this name' \\((this machine has none|there are: .+)\\)"},
    };
    for (const auto& c : cases) {
        const auto run = run_tool(c.args);
        EXPECT_EQ(run.status, 2) << c.args[1];
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(std::regex_match(run.err, std::regex("error: " + c.error + "\n"))) << run.err;
    }
}

}  // namespace
