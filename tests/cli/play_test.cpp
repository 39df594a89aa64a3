// The play command through the built tool: listing, the source check, a file played silently to
// its end, OSC notes heard and a busy port refused, floods of notes and of requests, Ctrl+C; and
// the stop rule's cases.
#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/run_tool.hpp"
#include "korvane/osc/wire.hpp"
#include "korvane/play/stop_rule.hpp"
#include "support/as_user.hpp"
#include "support/built_paths.hpp"
#include "support/midi_writer.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane_test::run_tool;
using korvane_test::ToolRun;

// The tool started as a child whose error stream the test reads while it runs.
class Running {
public:
    explicit Running(const std::vector<std::string>& args) {
        int err_pipe[2];
        if (pipe(err_pipe) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
        posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
        posix_spawn_file_actions_addclose(&actions, err_pipe[1]);
        std::vector<char*> argv{const_cast<char*>(KORVANE_CLI)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, KORVANE_CLI, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(err_pipe[1]);
        err_ = err_pipe[0];
    }
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            finish();
        }
        if (err_ >= 0) close(err_);
    }

    // Reads the error stream until it matches `pattern` (or ends, or `limit` passes: a test that
    // waits for a line that never comes fails instead of hanging); the first group matched.
    std::string wait_for(const std::regex& pattern, std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::smatch m;
        while (!std::regex_search(text_, m, pattern)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd readable{err_, POLLIN, 0};
            if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) return "";
            if (!read_some()) return "";
        }
        return m.size() > 1 ? m[1].str() : m[0].str();
    }

    void interrupt() { kill(pid_, SIGINT); }
    pid_t pid() const { return pid_; }

    // Waits for the end; the exit status (-1 for a crash) and everything it wrote.
    ToolRun finish() {
        while (read_some()) {}
        int wstatus = 0;
        waitpid(pid_, &wstatus, 0);
        pid_ = -1;
        return {"", text_, WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1};
    }

private:
    bool read_some() {
        char buf[4096];
        const ssize_t n = read(err_, buf, sizeof buf);
        if (n <= 0) return false;
        text_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    std::string text_;
};

// One OSC message with integer arguments, as the composing program sends it.
std::vector<char> osc_message(const std::string& address, const std::vector<std::int32_t>& ints) {
    std::vector<char> out;
    auto padded = [&](const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        do out.push_back('\0');
        while (out.size() % 4 != 0);
    };
    padded(address);
    padded("," + std::string(ints.size(), 'i'));
    for (std::int32_t v : ints) {
        const std::uint32_t be = htonl(static_cast<std::uint32_t>(v));
        const char* p = reinterpret_cast<const char*>(&be);
        out.insert(out.end(), p, p + 4);
    }
    return out;
}

void send_udp(std::uint16_t port, const std::vector<char>& bytes) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(s);
}

const std::string STATUS = R"(\r +\d+\.\ds  voices +\d+  engine load +\d+\.\d% of real time  underruns \d+  late events \d+   )";
const std::regex READY(R"(^engine ready in \d+\.\ds; output silent output at 48000 Hz; delay 0\.30s\n)");
const std::regex DONE(R"(\ndone: (\d+\.\d)s played, underruns \d+, late events \d+\n$)");

TEST(Play, ListsInputsOrAsksForASource) {
    for (const auto& args : {std::vector<std::string>{"play", "--list"}, {"play", "--list", "x.mid", "--silent"}}) {
        const auto run = run_tool(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        ASSERT_TRUE(run.out.starts_with("MIDI inputs:\n")) << run.out;
        EXPECT_TRUE(std::regex_match(run.out, std::regex("MIDI inputs:\n(  [^\n]*\n)*"))) << run.out;
    }
    const auto none = run_tool({"play", "--silent"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "error: give a MIDI file to play, or --midi-in PORT (see --list), or --osc-in PORT\n");

    const auto missing = run_tool({"play", "/nonexistent/song.mid", "--silent", "--delay", "0.3"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(std::regex_search(missing.err, READY)) << missing.err;
    EXPECT_TRUE(missing.err.ends_with(
        "\nerror: cannot read /nonexistent/song.mid: No such file or directory (os error 2)\n"))
        << missing.err;
}

TEST(Play, AShortFilePlaysSilentlyAndEndsAfterItDiesAway) {
    korvane_test::TempFolder folder("play-file");
    korvane_test::MidiTrack track;
    track.note_on(0, 0, 60, 100).note_off(240, 0, 60).end();  // a quarter of a second at 120 bpm
    const auto bytes = korvane_test::midi_file(0, 480, {track});
    const auto path = folder.path() / "short.mid";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    // A generous delay keeps a busy build machine from making underruns.
    const auto run = run_tool({"play", path.string(), "--silent", "--delay", "0.3"});
    EXPECT_EQ(run.status, 0) << run.err;
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // A sanitizer's slower threads (ten times under ThreadSanitizer, two to three under
    // AddressSanitizer on a loaded machine) can hand the file's events over later than the
    // engine's small margin behind the delay allows; lateness is not what these builds check.
    const std::string late = R"(\d+)";
#else
    const std::string late = "0";
#endif
    EXPECT_TRUE(std::regex_match(
        run.err, std::regex(R"(engine ready in \d+\.\ds; output silent output at 48000 Hz; delay 0\.30s\n()" + STATUS +
                            R"()+\ndone: \d+\.\ds played, underruns 0, late events )" + late + "\n")))
        << run.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m, DONE));
    // The note rings out within a second or two; three quiet looks later the run ends.
    EXPECT_GE(std::stod(m[1]), 3.0);
    EXPECT_LE(std::stod(m[1]), 9.0);
}

TEST(Play, OscNotesAreCountedAndHeardAndABusyPortIsRefused) {
    // The first instance runs until it is interrupted, so it surely holds its port while the
    // second one tries it.
    Running first({"play", "--silent", "--osc-in", "0", "--delay", "0.3"});
    const std::string port = first.wait_for(std::regex(R"(listening for OSC on 127\.0\.0\.1:(\d+)\n)"));
    ASSERT_FALSE(port.empty());
    // Held notes; the first status look that finds them sounding is waited for, not guessed at.
    const auto p = static_cast<std::uint16_t>(std::stoi(port));
    for (int i = 0; i < 10; ++i) {
        send_udp(p, osc_message("/qx/note_on", {60 + i, 100}));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::regex sounding(R"(voices +[1-9]\d*  )");
    ASSERT_FALSE(first.wait_for(sounding).empty()) << "no status look found the notes sounding";

    // A duration, so that a second instance wrongly let in still ends.
    const auto second = run_tool({"play", "--silent", "--osc-in", port, "--delay", "0.3", "--duration", "2"});
    EXPECT_EQ(second.status, 2);
    EXPECT_TRUE(second.err.ends_with("error: OSC: port " + port + " is in use by another program\n")) << second.err;

    first.interrupt();
    const auto run = first.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, DONE)) << run.err;
    EXPECT_NE(run.err.find("OSC messages 10 (ignored 0)   \n"), std::string::npos) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, sounding)) << run.err;
}

TEST(Play, CtrlCEndsARunWithTheDoneLine) {
    Running running({"play", "--silent", "--osc-in", "0", "--delay", "0.3"});
    ASSERT_FALSE(running.wait_for(std::regex(R"(listening for OSC on 127\.0\.0\.1:(\d+)\n)")).empty());
    running.interrupt();
    const auto run = running.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, DONE)) << run.err;
}

// The resident memory of a running process, in kB (0 when it cannot be read).
long resident_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

// A bundle timed `ahead` seconds from now on the OSC clock (seconds since 1900), holding the
// messages given.
std::vector<char> timed_bundle(double ahead, const std::vector<std::vector<char>>& messages) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const double when = now + 2208988800.0 + ahead;
    const auto tag = (static_cast<std::uint64_t>(when) << 32) |
                     static_cast<std::uint64_t>((when - std::floor(when)) * 4294967296.0);
    std::vector<char> out{'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(tag >> shift));
    for (const auto& m : messages) {
        const std::uint32_t n = htonl(static_cast<std::uint32_t>(m.size()));
        const char* p = reinterpret_cast<const char*>(&n);
        out.insert(out.end(), p, p + 4);
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

// One local client floods the player: 100 bundles of 1000 notes on and off for one key, all
// timed 3 s ahead. The events past the player's store are dropped and shown as such, memory
// stays bounded, the clock keeps moving when they fall due, and Ctrl+C still ends the run at once.
TEST(Play, AFloodOfTimedNotesIsBoundedAndCtrlCStillEndsTheRun) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The flood must outrun the player to fill its store within the bundles' three seconds; a
    // sanitized receiver takes so long a bundle that the kernel drops most of them first.
    GTEST_SKIP() << "the flood cannot outrun a sanitized player";
#endif
    Running running({"play", "--silent", "--osc-in", "0", "--delay", "0.3"});
    const std::string port = running.wait_for(std::regex(R"(listening for OSC on 127\.0\.0\.1:(\d+)\n)"));
    ASSERT_FALSE(port.empty());
    const long before = resident_kb(running.pid());
    std::vector<std::vector<char>> pairs;
    for (int i = 0; i < 1000; ++i) {
        pairs.push_back(osc_message("/qx/note_on", {60, 100}));
        pairs.push_back(osc_message("/qx/note_off", {60}));
    }
    const auto flood = timed_bundle(3.0, pairs);
    const auto sent = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        send_udp(static_cast<std::uint16_t>(std::stoi(port)), flood);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(running.wait_for(std::regex(R"(dropped events [1-9]\d*   )")).empty());
    std::this_thread::sleep_for(std::chrono::seconds(4));  // the flood fell due a second ago
    const long during = resident_kb(running.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const double since_flood = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    running.interrupt();
    const auto asked = std::chrono::steady_clock::now();
    const auto run = running.finish();
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_LT(took, std::chrono::seconds(3));
    std::smatch done;
    ASSERT_TRUE(std::regex_search(run.err, done, std::regex(R"(\ndone: (\d+\.\d)s played, underruns \d+, late events \d+, dropped events [1-9]\d*\n$)"))) << run.err;
    // A clock frozen when the flood fell due would have stopped about 3 s after it was sent.
    EXPECT_GT(std::stod(done[1].str()), since_flood - 1.0) << run.err;
    EXPECT_GT(before, 0);
    EXPECT_LT(during - before, 100 * 1024) << "kB resident before " << before << ", during " << during;
}

// Another user floods the player with bundles of notes timed 3500 s ahead: 100 bundles of 1000
// notes on and off, each let in by a ping answered before the next (so the kernel loses none),
// three times what the player's store holds. They are dropped as they come and counted, so the
// store keeps its room: the user's own notes sent after the flood sound.
TEST(Play, NotesAnHourAheadFromAnotherUserAreDroppedAndTheUsersOwnNotesSound) {
    Running running({"play", "--silent", "--osc-in", "0", "--delay", "0.3"});
    const std::string port_text = running.wait_for(std::regex(R"(listening for OSC on 127\.0\.0\.1:(\d+)\n)"));
    ASSERT_FALSE(port_text.empty());
    const auto port = static_cast<std::uint16_t>(std::stoi(port_text));
    const auto flood = [port]() -> std::string {
        std::vector<std::vector<char>> pairs;
        for (int i = 0; i < 1000; ++i) {
            pairs.push_back(osc_message("/qx/note_on", {60 + i % 40, 100}));
            pairs.push_back(osc_message("/qx/note_off", {60 + i % 40}));
        }
        const auto bundle = timed_bundle(3500.0, pairs);
        const auto ping = osc_message("/qx/ping", {});
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        timeval limit{20, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string said;
        char pong[512];
        for (int i = 0; i < 100 && said.empty(); ++i) {
            sendto(s, bundle.data(), bundle.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            sendto(s, ping.data(), ping.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (recv(s, pong, sizeof pong, 0) <= 0) said = "no pong after bundle " + std::to_string(i);
        }
        close(s);
        return said;
    };
    // Notes are open to every user; only root can send as another one.
    EXPECT_EQ(::geteuid() == 0 ? korvane_test::as_user(korvane_test::STRANGER, flood) : flood(), "");

    for (int i = 0; i < 4; ++i) send_udp(port, osc_message("/qx/note_on", {48 + 7 * i, 100}));
    EXPECT_FALSE(running.wait_for(std::regex(R"(voices +[1-9]\d*  )")).empty()) << "the user's own notes did not sound";
    EXPECT_FALSE(running.wait_for(std::regex(R"(dropped events 200000   )")).empty()) << "the flood was not counted";
    running.interrupt();
    const auto run = running.finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(\ndone: \d+\.\ds played, underruns \d+, late events \d+, dropped events 200000\n$)")))
        << run.err;
}

// A flood of the requests only the desktop program carries out, each as long as a datagram
// carries, about 4000 a second for two seconds: the tool lets them go as they come, so its memory
// stays where it was, and the picture colour asked right after is answered.
TEST(Play, AFloodOfRequestsLeavesMemoryWhereItWas) {
    using korvane::osc::Arg;
    using korvane::osc::Int;
    using korvane::osc::Str;
    Running running({"play", "--silent", "--osc-in", "0", "--delay", "0.3"});
    const std::string port_text = running.wait_for(std::regex(R"(listening for OSC on 127\.0\.0\.1:(\d+)\n)"));
    ASSERT_FALSE(port_text.empty());
    const auto port = static_cast<std::uint16_t>(std::stoi(port_text));
    const std::string text(60'000, 'x');
    const std::string half = "/" + std::string(30'000, 'x') + ".wav";
    const std::vector<std::vector<std::uint8_t>> flood = {
        korvane::osc::encode("/qx/space", std::vector<Arg>{Str{text}}),
        korvane::osc::encode("/qx/render", std::vector<Arg>{Str{half}, Str{half}}),
        korvane::osc::encode("/qx/make_video", std::vector<Arg>{Str{half}, Str{half}}),
        korvane::osc::encode("/qx/preset", std::vector<Arg>{Str{text}}),
        korvane::osc::encode("/qx/channels", std::vector<Arg>(10'000, Arg{Int{1}})),
    };
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const long before = resident_kb(running.pid());
    long most = before;
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t sent = 0; std::chrono::steady_clock::now() - began < std::chrono::seconds(2); ++sent) {
        const auto& d = flood[sent % flood.size()];
        sendto(sender, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (sent % 40 == 39) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            most = std::max(most, resident_kb(running.pid()));
        }
    }
    close(sender);

    // The next request: a picture's colour, which the tool answers.
    const int asker = socket(AF_INET, SOCK_DGRAM, 0);
    const timeval limit{30, 0};
    setsockopt(asker, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto ask = korvane::osc::encode("/qx/picture_color", std::vector<Arg>{Str{"/no/such/picture.png"}});
    sendto(asker, ask.data(), ask.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::vector<std::uint8_t> buffer(65536);
    const ssize_t n = recv(asker, buffer.data(), buffer.size(), 0);
    close(asker);
    std::vector<korvane::osc::Message> answer;
    if (n > 0) korvane::osc::decode(std::span(buffer.data(), static_cast<std::size_t>(n)), answer);
    ASSERT_EQ(answer.size(), 1u) << "no answer after the flood";
    EXPECT_EQ(answer[0].address, "/qx/picture_color");
    EXPECT_EQ(answer[0].args.at(0), Arg{Str{"failed"}});
    most = std::max(most, resident_kb(running.pid()));
    running.interrupt();
    EXPECT_EQ(running.finish().status, 0);
    EXPECT_GT(before, 0);
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer keeps freed blocks resident in its quarantine.)
    EXPECT_LT(most - before, 16 * 1024) << "kB resident before " << before << ", at most " << most;
#endif
}

TEST(PlayStopRule, EndsOnDurationOrAfterTheFileDiesAwayOnBothChannels) {
    using korvane::play::Look;
    using korvane::play::StopRule;
    struct Step {
        std::uint64_t frames, voices;
        double seconds;
        bool done;
        float left, right;
        bool stop;
    };
    struct Case {
        const char* what;
        std::optional<std::uint64_t> limit, file_end;
        std::vector<Step> steps;
    };
    constexpr std::uint64_t E = 48000, D = 960, AFTER = E + D + 1;
    const Case cases[] = {
        {"a duration ends the run at its frame", 96000, std::nullopt,
         {{95999, 0, 1, false, 0, 0, false}, {96000, 0, 2, false, 0, 0, true}}},
        {"a duration of 0 ends at the first look", 0, std::nullopt, {{0, 0, 1, false, 0, 0, true}}},
        {"without a file only the duration ends it", std::nullopt, std::nullopt,
         {{AFTER, 0, 1, true, 0, 0, false}, {AFTER, 0, 5, true, 0, 0, false}}},
        {"quiet for more than 2 s after the file's end", std::nullopt, E,
         {{AFTER, 0, 1, true, 0, 0, false}, {AFTER, 0, 2, true, 0, 0, false}, {AFTER, 0, 3, true, 0, 0, false},
          {AFTER, 0, 3.001, true, 0, 0, true}}},
        {"not before the feeder is done or the end has played", std::nullopt, E,
         {{AFTER, 0, 1, false, 0, 0, false}, {E + D, 0, 2, true, 0, 0, false}, {AFTER, 0, 3, true, 0, 0, false},
          {AFTER, 0, 4, true, 0, 0, false}, {AFTER, 0, 5.5, true, 0, 0, true}}},
        {"a sounding voice starts the quiet over", std::nullopt, E,
         {{AFTER, 0, 1, true, 0, 0, false}, {AFTER, 2, 2, true, 0, 0, false}, {AFTER, 0, 3, true, 0, 0, false},
          {AFTER, 0, 5, true, 0, 0, false}, {AFTER, 0, 5.5, true, 0, 0, true}}},
        {"a tail on the right alone keeps it going", std::nullopt, E,
         {{AFTER, 0, 1, true, 0, 0, false}, {AFTER, 0, 2, true, 0, 0.00001f, false}, {AFTER, 0, 3, true, 0.000009f, 0.000009f, false},
          {AFTER, 0, 5, true, 0, 0, false}, {AFTER, 0, 5.1, true, 0, 0, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StopRule rule(c.limit, c.file_end, D);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            EXPECT_EQ(rule.check(Look{s.frames, s.voices, s.seconds}, s.done, [&] { return std::pair(s.left, s.right); }), s.stop) << i;
        }
    }
}

}  // namespace
