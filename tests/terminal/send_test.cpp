// The send command in a real terminal: tool_probe in tmux sends to its logging port "Midi Through
// Port-0", and the log shows what went out and when (seconds since the port opened, which is
// within a millisecond of the command's start instant).
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "cli/run_tool.hpp"
#include "platform/midi/backend.hpp"
#include "support/built_paths.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"
#include "terminal/tmux.hpp"

namespace {

using korvane_test::comes_true;
using korvane_test::MidiTrack;
using korvane_test::read_text;
using korvane_test::TempFolder;
using korvane_test::Tmux;

constexpr const char* port = "Midi Through Port-0";
// At 120 beats a minute and 480 ticks a beat.
constexpr double ticks_per_second = 960.0;
constexpr double tolerance = 0.030;

std::uint32_t ticks(double seconds) { return static_cast<std::uint32_t>(seconds * ticks_per_second + 0.5); }

// A song built from (time, bytes) in time order.
struct Timed {
    double time;
    std::vector<std::uint8_t> bytes;
};

void write_song(const std::filesystem::path& path, const std::vector<Timed>& events) {
    MidiTrack track;
    double at = 0.0;
    for (const auto& e : events) {
        const std::uint32_t delta = ticks(e.time) - ticks(at);
        at = e.time;
        const std::uint8_t channel = e.bytes[0] & 0x0F;
        switch (e.bytes[0] & 0xF0) {
            case 0x90: track.note_on(delta, channel, e.bytes[1], e.bytes[2]); break;
            case 0x80: track.note_off(delta, channel, e.bytes[1]); break;
            case 0xC0: track.program(delta, channel, e.bytes[1]); break;
            default: track.controller(delta, channel, e.bytes[1], e.bytes[2]); break;
        }
    }
    track.end();
    const auto bytes = korvane_test::midi_file(0, 480, {track});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (const auto b : bytes) out += fmt::format("{}{:02x}", out.empty() ? "" : " ", b);
    return out;
}

struct Logged {
    double time;
    std::string bytes;
};

std::vector<Logged> read_log(const std::filesystem::path& path) {
    std::vector<Logged> out;
    std::istringstream in(read_text(path));
    const std::regex line_form(R"(([0-9.]+) (.+): ([0-9a-f ]+))");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, line_form)) {
            ADD_FAILURE() << "log line " << line;
            continue;
        }
        EXPECT_EQ(m[2].str(), port);
        out.push_back({std::stod(m[1].str()), m[3].str()});
    }
    return out;
}

std::string describe(const std::vector<Logged>& log) {
    std::string out;
    for (const auto& l : log) out += fmt::format("{:.3f} {}\n", l.time, l.bytes);
    return out;
}

// tool_probe's send in a pane, with the shell noting the terminal's settings around it.
struct SendScene {
    // With `logging`, the tool's ports are the logging test port; else the system's.
    SendScene(const std::string& label, const std::vector<Timed>& song, const std::string& options, bool logging = true)
        : folder("send-" + label) {
        write_song(folder.path() / "song.mid", song);
        std::ofstream(folder.path() / "scene.sh") << fmt::format(
            "ulimit -c 0\n"
            "stty -g > {0}/before\n"
            "printf 'the screen before\\n'\n"
            "{4}"
            "sh -c 'echo $$ > {0}/pid; exec {1} send {0}/song.mid {3}'\n"
            "echo \"status $?\"\n"
            "stty -g > {0}/after\n"
            "echo done\n"
            "exec sleep 600\n",
            folder.path().string(), TOOL_PROBE, port, options,
            logging ? fmt::format("export PROBE_MIDI_OUTS='{}' PROBE_MIDI_LOG={}/log\n", port, folder.path().string()) : "");
        tmux.emplace(folder.path() / "scene.sh", 100, 10);
    }
    std::vector<Logged> log() const { return read_log(folder.path() / "log"); }
    pid_t pid() const { return static_cast<pid_t>(std::stol(read_text(folder.path() / "pid"))); }
    std::string pane() const { return fmt::format("{}", fmt::join(tmux->capture(), "\n")); }
    void expect_terminal_back() const {
        const auto before = read_text(folder.path() / "before");
        EXPECT_NE(before, "");
        EXPECT_EQ(read_text(folder.path() / "after"), before);
        EXPECT_EQ(tmux->display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
    }

    TempFolder folder;
    std::optional<Tmux> tmux;
};

const std::vector<Timed> short_song = {
    {0.0, {0xB0, 64, 127}}, {0.25, {0x90, 60, 100}}, {0.5, {0x80, 60, 0}},  {0.75, {0x91, 64, 90}},
    {0.9, {0xB1, 67, 50}},  {1.0, {0x81, 64, 0}},    {1.0, {0xB0, 64, 0}},
};

TEST(TerminalSend, SendsEveryEventOnTimeAndEndsAfterTheLast) {
    SendScene scene("to-the-end", short_song, "");
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("status"); })) << scene.pane();
    const auto pane = scene.tmux->capture();
    ASSERT_GE(pane.size(), 3u);
    EXPECT_EQ(pane[0], "the screen before");
    EXPECT_EQ(pane[1], fmt::format("sending {}/song.mid to {} from 0.0 s (1 s long); any key stops",
                                   scene.folder.path().string(), port));
    EXPECT_EQ(pane[2], "status 0");

    const auto log = scene.log();
    // Each event 0.2 s after its time, then the silence: every pedal used goes up when the
    // command ends, half a second after the last event.
    std::vector<Timed> expected = short_song;
    for (auto& e : expected) e.time += 0.2;
    expected.push_back({1.7, {0xB0, 64, 0}});
    expected.push_back({1.7, {0xB1, 67, 0}});
    ASSERT_EQ(log.size(), expected.size()) << describe(log);
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].bytes, hex(expected[i].bytes)) << describe(log);
        EXPECT_NEAR(log[i].time, expected[i].time, tolerance) << log[i].bytes << "\n" << describe(log);
    }
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("done"); }));
    scene.expect_terminal_back();
}

TEST(TerminalSend, AKeyOrASignalStopsAndSilences) {
    const std::vector<Timed> held = {
        {0.0, {0xB0, 64, 127}}, {0.1, {0x92, 62, 70}}, {600.0, {0x82, 62, 0}}, {600.0, {0xB0, 64, 0}}};
    struct Stop {
        std::string name;
        int signal;  // 0: the key x
    };
    for (const Stop& stop : std::vector<Stop>{{"a key", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}}) {
        SCOPED_TRACE(stop.name);
        SendScene scene("stopped", held, "");
        ASSERT_TRUE(comes_true([&] { return scene.log().size() == 2; })) << scene.pane();
        if (stop.signal == 0) {
            scene.tmux->keys({"x"});
        } else {
            kill(scene.pid(), stop.signal);
        }
        // Done long before the held note's end ten minutes in, however slowly a busy machine ends it.
        ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("done"); }, std::chrono::seconds(60))) << scene.pane();
        EXPECT_NE(scene.pane().find("\nstatus 0\n"), std::string::npos) << scene.pane();
        const auto log = scene.log();
        std::vector<std::string> bytes;
        for (const auto& l : log) bytes.push_back(l.bytes);
        EXPECT_EQ(bytes, (std::vector<std::string>{"b0 40 7f", "92 3e 46", "82 3e 00", "b0 40 00"})) << describe(log);
        scene.expect_terminal_back();
    }
}

TEST(TerminalSend, AStartInsideTheSongReplaysThePedalsHeldThere) {
    const std::vector<Timed> song = {
        {80.0, {0xB0, 64, 100}}, {85.0, {0xB0, 67, 40}}, {89.0, {0x90, 65, 90}}, {90.5, {0x90, 67, 80}},
        {90.8, {0x80, 67, 0}},   {90.9, {0x80, 65, 0}},
    };
    SendScene scene("from", song, "--from 1:30");
    // Played from the start, the song would take 91 s.
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("done"); }, std::chrono::seconds(60))) << scene.pane();
    EXPECT_NE(scene.pane().find(fmt::format("to {} from 90.0 s (91 s long)", port)), std::string::npos) << scene.pane();
    const auto log = scene.log();
    ASSERT_GE(log.size(), 3u) << describe(log);
    // The pedals first, as the follower locks on, before the start point is reached.
    EXPECT_EQ(log[0].bytes, "b0 40 64") << describe(log);
    EXPECT_EQ(log[1].bytes, "b0 43 28") << describe(log);
    EXPECT_LT(log[1].time, 0.2) << describe(log);
    // The note struck before the start is not sent; the next one is, on time.
    const auto strike = std::find_if(log.begin(), log.end(), [](const Logged& l) { return l.bytes.starts_with("90"); });
    ASSERT_NE(strike, log.end()) << describe(log);
    EXPECT_EQ(strike->bytes, "90 43 50") << describe(log);
    EXPECT_NEAR(strike->time, 90.5 - 90.0 + 0.2, tolerance) << describe(log);
}

TEST(TerminalSend, EndsWhereTheSongsPositionPassesItsEnd) {
    struct Case {
        std::string name;
        std::vector<Timed> song;
        std::string options;
        std::string length;  // as the line says it
        double at_least, at_most;  // seconds from the line to the end, with room for starting and polling
    };
    // The bounds are far apart on purpose: a loaded machine may start the tool late or poll the pane
    // slowly, so each bound only separates the right end from a wrong one seconds away.
    std::vector<Timed> long_song = short_song;
    long_song.push_back({40.0, {0x90, 62, 80}});
    long_song.push_back({40.2, {0x80, 62, 0}});
    const std::vector<Case> cases = {
        // the position is past the end at once: one pass of the 50 ms wait, where playing from the
        // start would take 40 s
        {"a start past the end", long_song, "--from 100", "40 s long", 0.0, 15.0},
        // a program change alone: nothing to send, the end 0.7 s after the start, not at once
        {"an empty song", {{0.5, {0xC0, 5}}}, "", "0 s long", 0.5, 15.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SendScene scene("ends", c.song, c.options);
        ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("sending"); }, std::chrono::seconds(60))) << scene.pane();
        const auto seen = std::chrono::steady_clock::now();
        ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("status 0"); }, std::chrono::seconds(20))) << scene.pane();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - seen;
        EXPECT_GE(took.count(), c.at_least);
        EXPECT_LE(took.count(), c.at_most);
        EXPECT_NE(scene.pane().find("(" + c.length + "); any key stops"), std::string::npos) << scene.pane();
    }
}

TEST(TerminalSend, RefusesAStandardInputThatIsNoTerminal) {
    TempFolder folder("send-no-terminal");
    write_song(folder.path() / "song.mid", short_song);
    setenv("PROBE_MIDI_OUTS", port, 1);
    setenv("PROBE_MIDI_LOG", (folder.path() / "log").c_str(), 1);
    const auto run = korvane_test::run_tool({"send", (folder.path() / "song.mid").string()});
    unsetenv("PROBE_MIDI_OUTS");
    unsetenv("PROBE_MIDI_LOG");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, fmt::format("sending {}/song.mid to {} from 0.0 s (1 s long); any key stops\n"
                                   "error: Inappropriate ioctl for device (os error 25)\n",
                                   folder.path().string(), port));
    // The sender was started and dropped: nothing it sent is left sounding.
    if (std::filesystem::exists(folder.path() / "log")) {
        for (const auto& l : read_log(folder.path() / "log")) EXPECT_FALSE(l.bytes.starts_with("9")) << l.bytes;
    }
}

// The real thing where the machine has it: the ALSA sequencer's through port hands what is sent
// to it back on its input side.
TEST(TerminalSend, ThroughTheAlsaSequencerThePortPlaysTheSong) {
    const auto backend = platform::midi::backend();
    const auto inputs = backend->input_ports();
    const auto outputs = backend->output_ports();
    const auto through = [](const std::string& name) { return name.find("Midi Through") != std::string::npos; };
    const auto input = std::find_if(inputs.begin(), inputs.end(), through);
    if (input == inputs.end() || std::none_of(outputs.begin(), outputs.end(), through)) {
        GTEST_SKIP() << "no ALSA sequencer with its Midi Through port here";
    }
    std::mutex lock;
    std::vector<std::string> received;
    auto opened = backend->open_input(static_cast<std::size_t>(input - inputs.begin()),
                                      [&](std::span<const std::uint8_t> bytes) {
                                          const std::lock_guard hold(lock);
                                          received.push_back(hex({bytes.begin(), bytes.end()}));
                                      });
    ASSERT_TRUE(opened) << opened.error();
    SendScene scene("alsa", short_song, "", false);  // the default port, "Midi Through"
    ASSERT_TRUE(comes_true([&] { return scene.tmux->shows("done"); })) << scene.pane();
    EXPECT_NE(scene.pane().find("\nstatus 0\n"), std::string::npos) << scene.pane();
    std::vector<std::string> expected;
    for (const auto& e : short_song) expected.push_back(hex(e.bytes));
    expected.push_back("b0 40 00");
    expected.push_back("b1 43 00");
    EXPECT_TRUE(comes_true([&] {
        const std::lock_guard hold(lock);
        return received.size() >= expected.size();
    }));
    const std::lock_guard hold(lock);
    EXPECT_EQ(received, expected);
}

}  // namespace
