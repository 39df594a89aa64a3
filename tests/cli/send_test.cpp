// The send command through the built tool, up to the point where it would send: the listing, and
// each refusal with its text, its place in the order of the checks and status 2 (past the port
// through the probe's logging MIDI port).
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/measured_tool.hpp"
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
    // The probe's logging port, for the refusals that come once a port is open.
    const std::vector<std::string> logging_port = {"PROBE_MIDI_OUTS=Midi Through Port-0",
                                                   "PROBE_MIDI_LOG=" + (folder.path() / "log").string()};

    struct Case {
        std::vector<std::string> args;
        std::string error;  // a pattern
    };
    const std::vector<Case> cases = {
        // the start time first, before the port or the file is looked at
        {{"send", "/nonexistent/song.mid", "--from", "x"}, "--from: cannot read 'x' as a time"},
        {{"send", song.string(), "--from", "1:2:3"}, "--from: cannot read '1:2:3' as a time"},
        // then the port, before the file is read
        {{"send", song.string(), "--port", "no port has this name", "--from", "0:35.8"},
         "no MIDI output port matching 'no port has this name' \\((this machine has none|there are: .+)\\)"},
        {{"send", "/nonexistent/song.mid", "--port", "no port has this name"},
         "no MIDI output port matching 'no port has this name' \\((this machine has none|there are: .+)\\)"},
        // then the file
        {{"send", "/nonexistent/song.mid", "--port", "midi through"},
         "/nonexistent/song\\.mid: No such file or directory \\(os error 2\\)"},
        {{"send", text.string(), "--port", "midi through"},
         std::regex_replace(text.string() + ": " + reader_says, std::regex(R"([.()\\])"), R"(\$&)")},
    };
    for (const auto& c : cases) {
        const auto run = korvane_test::run_program(TOOL_PROBE, c.args, KORVANE_CLI, logging_port);
        EXPECT_EQ(run.status, 2) << c.args[1];
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(std::regex_match(run.err, std::regex("error: " + c.error + "\n"))) << run.err;
    }
    // Nothing was sent on the way.
    const auto log = folder.path() / "log";
    EXPECT_TRUE(!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0);
}

// A song of 60 MiB to a port that is not there is refused at once: the port is looked for before
// the song is read (reading and parsing it took seconds and some 400 MB).
TEST(Send, ALargeSongToNoPortIsRefusedAtOnce) {
    korvane_test::TempFolder folder("send-large");
    const auto song = folder.path() / "large.mid";
    {
        // One note after another a tick apart, each on and off (8 bytes a note), 60 MiB of them.
        std::string block;
        for (int i = 0; i < 1024; ++i) block += std::string("\x01\x90\x3c\x64\x01\x80\x3c\x00", 8);
        const std::string end("\x00\xff\x2f\x00", 4);
        const std::size_t blocks = (60u << 20) / block.size();
        const std::size_t track = blocks * block.size() + end.size();
        std::ofstream out(song, std::ios::binary);
        out << std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xe0MTrk", 18);
        for (int shift = 24; shift >= 0; shift -= 8) out << static_cast<char>((track >> shift) & 0xFF);
        for (std::size_t i = 0; i < blocks; ++i) out << block;
        out << end;
    }
    const auto m = korvane_test::measured_run(folder.path(), {"send", song.string(), "--port", "no port has this name"});
    EXPECT_EQ(m.run.status, 2);
    EXPECT_TRUE(std::regex_match(m.run.err, std::regex("error: no MIDI output port matching 'no port has this name' \\(.+\\)\n")))
        << m.run.err;
    EXPECT_GT(m.peak_kb, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's shadow and quarantine alone take more.)
    EXPECT_LT(m.peak_kb, 100 * 1024);
#endif
    EXPECT_LT(m.seconds, 1.0);
}

}  // namespace
