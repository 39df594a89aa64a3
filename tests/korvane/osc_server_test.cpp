// The OSC server over UDP on 127.0.0.1: a test client sends datagrams, a host-mode clock makes
// every stamp exact, and the events, commands, requests and answers are compared with what the
// messages ask for.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <sstream>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/measured_child.hpp"
#include "korvane/chan/channel.hpp"
#include "korvane/osc/file_requests.hpp"
#include "korvane/osc/server.hpp"
#include "korvane/osc/wire.hpp"
#include "korvane/touch/touch.hpp"
#include "platform/udp_closings.hpp"
#include "support/picture_files.hpp"
#include "support/as_user.hpp"
#include "support/shared_port.hpp"
#include "support/tasks.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace korvane::osc;
using korvane::player::Cmd;
using korvane::player::LiveEvent;
using korvane_core::midi::EventKind;
using Bytes = std::vector<std::uint8_t>;

// OSC time as the server sees it in these tests, so a bundle's delay is exact.
constexpr std::uint64_t T0 = 3'900'000'000ull << 32;
std::uint64_t fixed_clock() noexcept { return T0; }

constexpr std::uint64_t NOW = 1000;   // the host clock's frames taken
constexpr std::uint64_t DELAY = 480;  // the render-ahead delay
constexpr double RATE = 48000.0;

// The test's peer: a plain POSIX socket that sends to 127.0.0.1 and gives up a receive after
// 10 s, so a lost answer fails the test instead of hanging it. Bound to every address without
// SO_REUSEADDR, as a socket that sends without binding is, so that no program of another user
// could share its port and the server works on files for it.
class Client {
public:
    Client() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in a = loopback(0);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
    }
    ~Client() { ::close(fd_); }

    int fd() const { return fd_; }

    Address address() const { return Address::loopback_v4(port_); }

    void send(std::uint16_t to, const Bytes& bytes) const {
        sockaddr_in a = loopback(to);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void send(std::uint16_t to, std::string_view address, std::vector<Arg> args = {}) const {
        send(to, encode(address, args));
    }

    // The next message that arrives, or none after 10 s.
    std::optional<Message> receive() const {
        Bytes buffer(65536);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) return std::nullopt;
        std::vector<Message> messages;
        decode(std::span(buffer.data(), static_cast<std::size_t>(n)), messages);
        if (messages.size() != 1) return std::nullopt;
        return messages.front();
    }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    int fd_;
    std::uint16_t port_ = 0;
};

// A bundle with time tag `tag` holding `messages`.
Bytes bundle(std::uint64_t tag, const std::vector<Bytes>& messages) {
    Bytes b{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
    for (int shift = 56; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(tag >> shift));
    for (const auto& m : messages) {
        const auto n = static_cast<std::uint32_t>(m.size());
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(n >> shift));
        b.insert(b.end(), m.begin(), m.end());
    }
    return b;
}

// A running server over a player stand-in whose events and commands the test reads.
struct Rig {
    std::pair<korvane::player::EventSender, korvane::player::EventReceiver> events =
        korvane::chan::channel<LiveEvent>();
    std::pair<korvane::player::CmdSender, korvane::player::CmdReceiver> commands = korvane::chan::channel<Cmd>();
    std::shared_ptr<korvane::player::OutputClock> clock = std::make_shared<korvane::player::OutputClock>(RATE, true);
    std::shared_ptr<korvane::player::VelocityTable> velocities = std::make_shared<korvane::player::VelocityTable>();
    std::shared_ptr<korvane::player::Stats> stats = std::make_shared<korvane::player::Stats>();
    std::optional<OscIn> server;
    Client client;

    // Senders are looked up the kernel's way unless `lookup` says otherwise, with all the time a
    // loaded machine may need: only the tests of the bound itself set one.
    explicit Rig(SenderLookup lookup = {std::nullopt, std::chrono::minutes(1), {}}) {
        clock->take(NOW);
        korvane::player::Feed feed{events.first, commands.first, clock, DELAY, velocities,
                                   std::make_shared<korvane::keytake::KeyTake>()};
        auto s = listen(feed, stats, 0, "Korvane", Requests::taken, fixed_clock, lookup);
        EXPECT_TRUE(s) << s.error();
        server.emplace(std::move(*s));
    }

    std::uint16_t port() const { return server->port(); }
    void send(std::string_view address, std::vector<Arg> args = {}) { client.send(port(), address, std::move(args)); }

    // Pings and waits for the pong: the server reads datagrams in order, so everything sent before
    // has been read and acted on. Messages that arrive first are kept in `answers`.
    void fence() {
        send("/qx/ping", {Str{"fence"}});
        for (;;) {
            auto m = client.receive();
            ASSERT_TRUE(m) << "no pong";
            if (m->address == "/qx/pong" && m->args.size() == 3 && m->args[2] == Arg{Str{"fence"}}) break;
            answers.push_back(std::move(*m));
        }
    }

    // The fence, then the sender thread: every request sent before has been handed on, and the
    // requests' answers sent meanwhile are in `answers` too.
    void settle() {
        ASSERT_NO_FATAL_FAILURE(fence());
        ASSERT_TRUE(korvane_test::eventually([&] { return server->requests_settled(); }));
        // The answers the sender thread sent are in the socket already: loopback delivers at once.
        Bytes buffer(65536);
        for (ssize_t n; (n = ::recv(client.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;) {
            std::vector<Message> messages;
            decode(std::span(buffer.data(), static_cast<std::size_t>(n)), messages);
            answers.insert(answers.end(), messages.begin(), messages.end());
        }
    }

    std::vector<LiveEvent> taken_events() {
        std::vector<LiveEvent> out;
        while (auto e = events.second.try_receive()) out.push_back(*e);
        return out;
    }

    std::vector<Message> answers;
};

// A port that keeps what it was sent, readable while the route thread writes.
struct Recording {
    std::mutex lock;
    std::vector<MidiBytes> sent;

    std::vector<MidiBytes> copy() {
        std::lock_guard guard(lock);
        return sent;
    }
};

// The port holds its recording, which may outlive the test's own hold when the server does.
MidiPort port_to(std::shared_ptr<Recording> recording) {
    return [recording](const MidiBytes& b) {
        std::lock_guard guard(recording->lock);
        recording->sent.push_back(b);
    };
}

std::vector<MidiBytes> silence() {
    std::vector<MidiBytes> s;
    for (std::uint8_t c = 0; c < 16; ++c) {
        s.push_back({static_cast<std::uint8_t>(0xB0 + c), 64, 0});
        s.push_back({static_cast<std::uint8_t>(0xB0 + c), 123, 0});
    }
    return s;
}

using korvane_test::settled_tasks;
using korvane_test::tasks;
using korvane_test::tasks_back_to;

TEST(OscServer, MessagesBecomeEventsStampedAtClockPlusDelay) {
    const std::uint64_t t = NOW + DELAY;
    struct Case {
        const char* address;
        std::vector<Arg> args;
        std::vector<LiveEvent> events;  // none: unknown
    };
    const std::vector<Case> cases = {
        {"/qx/note_on", {Int{60}, Int{100}, Int{2}}, {{t, 1, EventKind::NoteOn(60, 100)}}},
        {"/qx/note_on", {Int{60}}, {}},
        {"/qx/note_off", {Int{60}, Int{16}}, {{t, 15, EventKind::NoteOff(60)}}},
        {"/qx/cc", {Int{64}, Int{127}, Int{3}}, {{t, 2, EventKind::Sustain(127)}}},
        {"/qx/level", {Float{-6.5f}, Int{4}}, {{t, 3, EventKind::Level(-6.5f)}}},
        {"/qx/note_bend", {Int{60}, Int{1}, Int{-50}}, {{t, 0, EventKind::Bend(60, -50)}}},
        {"/qx/strum", {Int{1}, Int{1}, Int{90}, Int{0}, Int{64}, Int{60}},
         {{t, 0, EventKind::Strum(0, 2, 1)}, {t, 0, EventKind::NoteOn(60, 90)}, {t, 0, EventKind::NoteOn(64, 90)}}},
        {"/qx/strum_off", {Int{1}},
         {{t, 0, EventKind::NoteOff(60)}, {t, 0, EventKind::NoteOff(64)}, {t, 0, EventKind::StrumOff()}}},
        {"/qx/nonsense", {}, {}},
    };
    Rig rig;
    std::uint64_t handled = 0, unknown = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        rig.send(c.address, c.args);
        rig.settle();
        EXPECT_EQ(rig.taken_events(), c.events);
        (c.events.empty() ? unknown : handled) += 1;
        EXPECT_EQ(rig.server->handled(), handled);
        EXPECT_EQ(rig.server->unknown(), unknown);
    }
}

TEST(OscServer, VelocityCurveShapesNotesOnlyWhileOn) {
    korvane::touch::Touch touch;
    touch.shape = korvane::touch::Shape::Heavy;
    touch.amount = 1.0;
    const auto map = touch.velocity_map();
    ASSERT_NE(map[100], 100);
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "curve on" : "curve off");
        Rig rig;
        touch.all_notes = on;
        rig.velocities->apply(touch);
        rig.send("/qx/note_on", {Int{60}, Int{100}});
        rig.send("/qx/note_art", {Int{62}, Int{100}, Int{1}});
        rig.send("/qx/note_on", {Int{61}, Int{0}});
        rig.settle();
        const auto events = rig.taken_events();
        ASSERT_EQ(events.size(), 4u);
        const std::uint8_t v = on ? map[100] : 100;
        EXPECT_EQ(events[0].kind, EventKind::NoteOn(60, v));
        EXPECT_EQ(events[2].kind, EventKind::NoteOn(62, v));
        EXPECT_EQ(events[3].kind, EventKind::NoteOff(61));
        EXPECT_EQ(rig.velocities->last_note(), on ? (2u << 16 | 100u << 8 | map[100]) : 0u);
    }
}

// A bundle's time tag moves its notes by its delay up to FARTHEST_AHEAD (10 s); further ahead,
// up to an hour, they are dropped and counted as the player's dropped events; a tag more than an
// hour ahead, or in the past, is a wrong clock and plays at once.
TEST(OscServer, BundleDelayMovesItsNotesOrDropsThemTooFarAhead) {
    struct Case {
        const char* what;
        std::uint64_t tag;
        std::optional<std::uint64_t> offset;  // none: dropped
    };
    const Case cases[] = {
        {"2 s ahead", T0 + (2ull << 32), 2 * 48000},
        {"half a second ahead", T0 + (1ull << 31), 24000},
        {"10 s ahead", T0 + (10ull << 32), 10 * 48000},
        {"a little more than 10 s ahead", T0 + (10ull << 32) + (1ull << 22), std::nullopt},
        {"58 minutes ahead", T0 + (3500ull << 32), std::nullopt},
        {"an hour ahead", T0 + (3600ull << 32), std::nullopt},
        {"2 hours ahead", T0 + (7200ull << 32), 0},
        {"in the past", T0 - (5ull << 32), 0},
        {"at once", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        // The note, a pedal (through the MIDI bytes) and a level, all in the timed bundle.
        const auto timed = bundle(c.tag, {encode("/qx/note_on", std::vector<Arg>{Int{60}, Int{90}}),
                                          encode("/qx/cc", std::vector<Arg>{Int{64}, Int{127}}),
                                          encode("/qx/level", std::vector<Arg>{Int{-6}, Int{1}})});
        rig.client.send(rig.port(), bundle(0, {encode("/qx/note_on", std::vector<Arg>{Int{62}, Int{90}}), timed}));
        rig.settle();
        const auto events = rig.taken_events();
        ASSERT_EQ(events.size(), c.offset ? 4u : 1u);
        EXPECT_EQ(events[0], (LiveEvent{NOW + DELAY, 0, EventKind::NoteOn(62, 90)}));
        EXPECT_EQ(rig.stats->dropped_events.load(), c.offset ? 0u : 3u);
        EXPECT_EQ(rig.server->handled(), 4u);
        if (!c.offset) continue;
        const std::uint64_t t = NOW + DELAY + *c.offset;
        EXPECT_EQ(events[1], (LiveEvent{t, 0, EventKind::NoteOn(60, 90)}));
        EXPECT_EQ(events[2], (LiveEvent{t, 0, EventKind::Sustain(127)}));
        EXPECT_EQ(events[3], (LiveEvent{t, 0, EventKind::Level(-6.0f)}));
    }
}

TEST(OscServer, PingAnswersWithNameAndItsOwnArguments) {
    Rig rig;
    rig.send("/qx/ping", {Int{7}, Other{}, Str{"x"}});
    const auto pong = rig.client.receive();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->address, "/qx/pong");
    EXPECT_EQ(pong->args, (std::vector<Arg>{Int{19}, Str{"Korvane"}, Int{7}, Str{"x"}}));
    EXPECT_EQ(rig.server->handled(), 0u);
    EXPECT_EQ(rig.server->unknown(), 0u);
}

// A ping as large as a datagram can be: its pong adds the number and the name, and would not fit
// one. A long text is cut as quotes are; numbers too many for the answer are left off its end.
TEST(OscServer, APongOfTheLargestPingFitsOneDatagram) {
    Rig rig;
    // 12 bytes of "/qx/ping", the tags "," and N times "i" with a NUL padded to 4, 4 bytes a number.
    const auto size = [](std::size_t address, std::size_t tags, std::size_t data) { return address + (tags + 2 + 3) / 4 * 4 + data; };
    std::size_t n = 0;
    while (size(12, n + 1, 4 * (n + 1)) <= 65507) ++n;
    std::vector<Arg> numbers;
    for (std::size_t i = 0; i < n; ++i) numbers.push_back(Int{static_cast<std::int32_t>(i)});
    rig.send("/qx/ping", numbers);
    auto pong = rig.client.receive();
    ASSERT_TRUE(pong) << "no pong";
    // The pong's own two arguments (4 bytes and "Korvane" padded to 8), then as many as fit.
    std::size_t kept = n;
    while (size(12, kept + 2, 12 + 4 * kept) > 65507) --kept;
    ASSERT_EQ(pong->args.size(), kept + 2);
    EXPECT_LT(kept, n);
    EXPECT_EQ(pong->args[0], Arg{Int{19}});
    EXPECT_TRUE(std::equal(pong->args.begin() + 2, pong->args.end(), numbers.begin()));

    // The longest text a ping can carry (with its NUL, padded to 4, 65488 of the 65491 bytes left
    // after the address and the tags): its pong, 16 bytes longer, cannot carry it whole.
    const std::string text(65'487, 't');
    rig.send("/qx/ping", {Str{text}});
    pong = rig.client.receive();
    ASSERT_TRUE(pong) << "no pong";
    EXPECT_EQ(pong->args, (std::vector<Arg>{Int{19}, Str{"Korvane"},
                                            Str{std::string(120, 't') + "[\u2026]" + std::string(80, 't')}}));
}

TEST(OscServer, AllNotesOffIsThePlayersPanic) {
    Rig rig;
    rig.send("/qx/all_notes_off");
    rig.settle();
    const auto cmd = rig.commands.second.try_receive();
    ASSERT_TRUE(cmd);
    EXPECT_TRUE(std::holds_alternative<Cmd::Panic>(cmd->what));
    EXPECT_TRUE(rig.taken_events().empty());
}

TEST(OscServer, RoutedNotesGoToThePortAndTheRestStays) {
    Rig rig;
    auto recording = std::make_shared<Recording>();
    rig.server->route(port_to(recording));
    rig.send("/qx/note_art", {Int{60}, Int{90}, Int{2}, Str{"slide"}, Int{62}, Float{0.25f}});
    rig.send("/qx/level", {Int{-3}, Int{2}});
    rig.send("/qx/cc", {Int{64}, Int{127}, Int{2}});
    rig.send("/qx/note_off", {Int{60}, Int{2}});
    rig.send("/qx/all_notes_off");
    rig.settle();
    // Only the level reached the engine; the panic went to the port as 16 controllers.
    EXPECT_EQ(rig.taken_events(), (std::vector<LiveEvent>{{NOW + DELAY, 1, EventKind::Level(-3.0f)}}));
    EXPECT_FALSE(rig.commands.second.try_receive());
    std::vector<MidiBytes> want{{0x91, 60, 90}, {0xB1, 64, 127}, {0x81, 60, 0}};
    for (std::uint8_t c = 0; c < 16; ++c) want.push_back({static_cast<std::uint8_t>(0xB0 + c), 123, 0});
    ASSERT_TRUE(korvane_test::eventually([&] { return recording->copy().size() >= want.size(); }));
    EXPECT_EQ(recording->copy(), want);

    // Back to the engine: the held sustain of 127 on channel 2 is restored at now plus delay.
    rig.server->route(std::nullopt);
    const auto off = silence();
    want.insert(want.end(), off.begin(), off.end());
    EXPECT_EQ(recording->copy(), want);
    EXPECT_EQ(rig.taken_events(), (std::vector<LiveEvent>{{NOW + DELAY, 1, EventKind::Sustain(127)}}));
}

TEST(OscServer, RestoresHeldPedalsOfSixtyFourAndAbove) {
    Rig rig;
    rig.send("/qx/cc", {Int{64}, Int{63}, Int{1}});
    rig.send("/qx/cc", {Int{66}, Int{64}, Int{2}});
    rig.send("/qx/cc", {Int{67}, Int{100}, Int{16}});
    rig.send("/qx/cc", {Int{64}, Int{127}, Int{3}});
    rig.settle();
    rig.taken_events();
    rig.clock->take(500);
    rig.server->restore_pedals();
    const std::uint64_t t = NOW + 500 + DELAY;
    EXPECT_EQ(rig.server->now(), t);
    EXPECT_EQ(rig.taken_events(), (std::vector<LiveEvent>{{t, 2, EventKind::Sustain(127)},
                                                          {t, 1, EventKind::Sostenuto(64)},
                                                          {t, 15, EventKind::Soft(100)}}));
}

TEST(OscServer, RouteSendsWhatIsDueAndSilencesTheOldPortWhenRoutedAgain) {
    Rig rig;
    auto first = std::make_shared<Recording>();
    auto second = std::make_shared<Recording>();
    rig.server->route(port_to(first));
    // Due in 9 s, then at once: the second leaves first; the first never does, since the route
    // ends before it is due.
    rig.client.send(rig.port(), bundle(T0 + (9ull << 32), {encode("/qx/note_on", std::vector<Arg>{Int{70}, Int{1}})}));
    rig.send("/qx/note_on", {Int{71}, Int{1}});
    rig.settle();
    ASSERT_TRUE(korvane_test::eventually([&] { return !first->copy().empty(); }));
    rig.server->route(port_to(second));
    std::vector<MidiBytes> want{{0x90, 71, 1}};
    const auto off = silence();
    want.insert(want.end(), off.begin(), off.end());
    EXPECT_EQ(first->copy(), want);

    rig.send("/qx/note_on", {Int{72}, Int{1}});
    rig.settle();
    ASSERT_TRUE(korvane_test::eventually([&] { return !second->copy().empty(); }));
    EXPECT_EQ(second->copy(), (std::vector<MidiBytes>{{0x90, 72, 1}}));
    EXPECT_EQ(first->copy().size(), want.size());
    EXPECT_TRUE(rig.taken_events().empty());
}

// Routed to a MIDI port, a bundle too far ahead is dropped and counted as well: neither its note
// nor its pedal waits in the route, and the pedal is not held for the engine afterwards.
TEST(OscServer, RoutedNotesTooFarAheadAreDroppedAndCounted) {
    Rig rig;
    auto recording = std::make_shared<Recording>();
    rig.server->route(port_to(recording));
    rig.client.send(rig.port(), bundle(T0 + (3500ull << 32), {encode("/qx/note_on", std::vector<Arg>{Int{70}, Int{1}}),
                                                             encode("/qx/cc", std::vector<Arg>{Int{64}, Int{127}}),
                                                             encode("/qx/all_notes_off", std::vector<Arg>{})}));
    rig.send("/qx/note_on", {Int{71}, Int{1}});
    rig.settle();
    ASSERT_TRUE(korvane_test::eventually([&] { return !recording->copy().empty(); }));
    EXPECT_EQ(recording->copy(), (std::vector<MidiBytes>{{0x90, 71, 1}}));
    EXPECT_EQ(rig.stats->dropped_events.load(), 2u + 16u);
    rig.server->route(std::nullopt);
    EXPECT_TRUE(rig.taken_events().empty());
}

// A player restarted for a new delay or output: the server stays, with its port and the requests
// still waiting, and plays into the new player on its clock from then on, the held pedal with it.
TEST(OscServer, FollowsANewPlayerKeepingWhatWaits) {
    Rig rig;
    rig.send("/qx/cc", {Int{64}, Int{127}, Int{2}});
    rig.send("/qx/note_on", {Int{60}, Int{100}, Int{2}});
    rig.send("/qx/presets");
    rig.send("/qx/render", {Str{"/p.qxevents"}, Str{"/o.wav"}, Int{7}});
    rig.send("/qx/limiting", {Int{1}});
    rig.settle();
    EXPECT_EQ(rig.taken_events().size(), 2u);

    // The new player's clock stands elsewhere and its delay is longer.
    constexpr std::uint64_t NEW_NOW = 7000, NEW_DELAY = 960;
    auto events = korvane::chan::channel<LiveEvent>();
    auto commands = korvane::chan::channel<Cmd>();
    auto clock = std::make_shared<korvane::player::OutputClock>(RATE, true);
    clock->take(NEW_NOW);
    auto stats = std::make_shared<korvane::player::Stats>();
    const std::uint16_t port = rig.port();
    rig.server->follow({events.first, commands.first, clock, NEW_DELAY, std::make_shared<korvane::player::VelocityTable>(),
                        nullptr},
                       stats);
    const std::uint64_t t = NEW_NOW + NEW_DELAY;
    auto taken = [&] {
        std::vector<LiveEvent> out;
        while (auto e = events.second.try_receive()) out.push_back(*e);
        return out;
    };
    EXPECT_EQ(taken(), (std::vector<LiveEvent>{{t, 1, EventKind::Sustain(127)}}));
    EXPECT_EQ(rig.server->now(), t);

    rig.send("/qx/note_off", {Int{60}, Int{2}});
    rig.send("/qx/all_notes_off");
    rig.settle();
    EXPECT_EQ(rig.port(), port);
    EXPECT_EQ(taken(), (std::vector<LiveEvent>{{t, 1, EventKind::NoteOff(60)}}));
    const auto cmd = commands.second.try_receive();
    ASSERT_TRUE(cmd);
    EXPECT_TRUE(std::holds_alternative<Cmd::Panic>(cmd->what));
    EXPECT_TRUE(rig.taken_events().empty());
    EXPECT_FALSE(rig.commands.second.try_receive());

    // What was asked before the change is still there to be answered.
    const auto preset = rig.server->take_preset();
    ASSERT_TRUE(preset);
    EXPECT_FALSE(preset->name);
    const auto render = rig.server->take_render();
    ASSERT_TRUE(render);
    EXPECT_EQ(render->id, 7);
    // The limiting report reads the new player's limiter.
    stats->raise_limiting(0.26f);
    const auto report = rig.client.receive();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->address, "/qx/limiting_db");
    EXPECT_EQ(report->args.front(), Arg{Float{0.3f}});

    // While notes go to a MIDI port, so did the pedal: the next player is not given it.
    auto recording = std::make_shared<Recording>();
    rig.server->route(port_to(recording));
    auto third = korvane::chan::channel<LiveEvent>();
    rig.server->follow({third.first, commands.first, clock, NEW_DELAY, std::make_shared<korvane::player::VelocityTable>(),
                        nullptr},
                       stats);
    EXPECT_FALSE(third.second.try_receive());
}

TEST(OscServer, RequestsCarryTheSendersAddress) {
    Rig rig;
    const Address me = rig.client.address();
    rig.send("/qx/render", {Str{"/p.qxevents"}, Str{"/o.wav"}, Int{7}, Int{48000}, Int{-3}});
    rig.send("/qx/render_band", {Str{"/p.qxevents"}, Int{9}, Int{44100}, Int{1}, Int{-6}, Str{"/a.wav"}});
    rig.send("/qx/make_video", {Str{"/song.mid"}, Str{"Title"}});
    rig.send("/qx/cancel_video");
    rig.send("/qx/preset", {Str{"Warm"}, Int{3}, Int{1}});
    rig.send("/qx/presets");
    rig.send("/qx/channels", {Int{1}, Str{"x"}, Float{2.5f}});
    rig.send("/qx/space", {Str{"Studio"}});
    rig.settle();
    EXPECT_EQ(rig.server->handled(), 8u);

    const auto r1 = rig.server->take_render();
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->id, 7);
    EXPECT_EQ(r1->out, "/o.wav");
    EXPECT_EQ(r1->reply_to, me);
    const auto r2 = rig.server->take_render();
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->id, 9);
    EXPECT_EQ(r2->band.size(), 1u);
    EXPECT_FALSE(rig.server->take_render());

    const auto v1 = rig.server->take_video();
    ASSERT_TRUE(v1);
    EXPECT_FALSE(v1->cancel);
    EXPECT_EQ(v1->args, (std::vector<Arg>{Str{"/song.mid"}, Str{"Title"}}));
    EXPECT_EQ(v1->reply_to, me);
    const auto v2 = rig.server->take_video();
    ASSERT_TRUE(v2);
    EXPECT_TRUE(v2->cancel);
    EXPECT_TRUE(v2->args.empty());

    const auto p1 = rig.server->take_preset();
    ASSERT_TRUE(p1);
    EXPECT_EQ(p1->name, "Warm");
    EXPECT_EQ(p1->slot, 3);
    EXPECT_TRUE(p1->flag);
    EXPECT_EQ(p1->reply_to, me);
    const auto p2 = rig.server->take_preset();
    ASSERT_TRUE(p2);
    EXPECT_FALSE(p2->name);

    const auto c = rig.server->take_channels();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->channels, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(c->reply_to, me);
    const auto s = rig.server->take_space();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->name, "Studio");
    EXPECT_EQ(s->reply_to, me);
}

TEST(OscServer, RefusedRendersAreAnsweredAtOnce) {
    struct Case {
        const char* address;
        std::vector<Arg> args;
        std::int32_t id;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"/qx/render_band", {Str{"/p"}, Int{9}, Int{44100}, Int{1}, Int{-6}}, 9,
         "after the rate, a channel, a band level and a file for each part"},
        {"/qx/render_band", {Str{"/p"}}, 0, "after the rate, a channel, a band level and a file for each part"},
        {"/qx/render_band", {Str{"/p"}, Int{2}, Int{0}, Int{17}, Int{0}, Str{"/a.wav"}}, 2,
         "a channel that isn't a whole number from 1 to 16"},
        {"/qx/render_band", {Str{"/p"}, Int{3}, Int{0}, Int{4}, Int{0}, Str{"../a.wav"}}, 3,
         "channel 4's file must be an absolute path ending in .wav"},
        {"/qx/render", {Str{"/p"}, Str{"/home/u/.bashrc"}, Int{5}}, 5,
         "the WAV file must be an absolute path ending in .wav"},
    };
    Rig rig;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        rig.send(c.address, c.args);
        const auto answer = rig.client.receive();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->address, "/qx/rendered");
        EXPECT_EQ(answer->args, (std::vector<Arg>{Int{c.id}, Str{"error"}, Str{""}, Str{c.text}}));
    }
    EXPECT_FALSE(rig.server->take_render());
}

TEST(OscServer, LimitingReportsGoToWhoAsked) {
    Rig rig;
    rig.send("/qx/limiting", {Int{1}});
    rig.settle();
    rig.stats->raise_limiting(0.26f);
    const auto report = rig.client.receive();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->address, "/qx/limiting_db");
    ASSERT_EQ(report->args.size(), 2u);
    EXPECT_EQ(report->args[1], Arg{Str{"Korvane"}});
    EXPECT_EQ(report->args[0], Arg{Float{0.3f}});
    const auto quiet = rig.client.receive();
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->args[0], Arg{Float{0.0f}});
    rig.send("/qx/limiting", {Int{0}});
    rig.settle();
    EXPECT_EQ(rig.server->handled(), 2u);
}

TEST(OscServer, PictureColourAnswers) {
    Rig rig;
    korvane_test::TempFolder folder("osc-picture");
    rig.send("/qx/picture_color", {Str{(folder.path() / "missing.png").string()}});
    const auto failed = rig.client.receive();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->address, "/qx/picture_color");
    ASSERT_EQ(failed->args.size(), 2u);
    EXPECT_EQ(failed->args[0], Arg{Str{"failed"}});
    EXPECT_FALSE(std::get<Str>(failed->args[1]).value.empty());

    std::vector<std::uint8_t> rgb(64 * 48 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = 230, rgb[i + 1] = 40, rgb[i + 2] = 30;
    const auto jpeg = korvane_test::jpeg_of(64, 48, rgb);
    const auto path = folder.path() / "red.jpg";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(jpeg.data(), 1, jpeg.size(), f);
        std::fclose(f);
    }
    // A link to one of the program's own descriptors is refused before anything is read.
    const auto descriptor = folder.path() / "descriptor.jpg";
    std::filesystem::create_symlink("/proc/self/fd/" + std::to_string(rig.client.fd()), descriptor);
    rig.send("/qx/picture_color", {Str{descriptor.string()}});
    const auto refused = rig.client.receive();
    ASSERT_TRUE(refused);
    const std::string why = descriptor.string() + " leads to one of Korvane's own descriptors, not to a file.";
    EXPECT_EQ(refused->args, (std::vector<Arg>{Str{"failed"}, Str{why}}));

    rig.send("/qx/picture_color", {Str{path.string()}});
    const auto colour = rig.client.receive();
    ASSERT_TRUE(colour);
    ASSERT_EQ(colour->args.size(), 2u);
    EXPECT_EQ(colour->args[0], Arg{Str{"color"}});
    const auto text = std::get<Str>(colour->args[1]).value;
    ASSERT_EQ(text.size(), 7u);
    EXPECT_EQ(text[0], '#');
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF", 1), std::string::npos) << text;
}

TEST(OscServer, PortInUseAndPromptStop) {
    const std::size_t before = settled_tasks();
    std::uint16_t port = 0;
    {
        Rig rig;
        port = rig.port();
        auto second = listen(korvane::player::Feed{rig.events.first, rig.commands.first, rig.clock, DELAY,
                                                   rig.velocities, nullptr},
                             rig.stats, port, "Korvane");
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), "port " + std::to_string(port) + " is in use by another program");
        // A route left running ends with the server.
        auto recording = std::make_shared<Recording>();
        rig.server->route(port_to(recording));
        EXPECT_GT(tasks(), before);
    }
    EXPECT_TRUE(tasks_back_to(before)) << tasks() << " threads, " << before << " before";
    // The port is free again at once.
    auto again = platform::udp::Socket::bind(Address::loopback_v4(port));
    EXPECT_TRUE(again);
}

// The render answer as an independent OSC peer, liblo's oscdump, reads it; a path that is not
// valid UTF-8 arrives with the replacement character.
TEST(OscServer, RenderAnswerReadByOscdump) {
    std::uint16_t port = 0;
    {
        auto probe = platform::udp::Socket::bind(Address::loopback_v4(0));
        ASSERT_TRUE(probe);
        port = probe->port();
    }
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    const std::string port_text = std::to_string(port);
    char* argv[] = {const_cast<char*>("oscdump"), const_cast<char*>("-L"), const_cast<char*>(port_text.c_str()),
                    nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "oscdump", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_ends[1]);
    std::FILE* out = ::fdopen(pipe_ends[0], "r");
    std::atomic<bool> got{false};
    std::string line;
    std::thread reader([&] {
        char buffer[512] = {};
        if (std::fgets(buffer, sizeof buffer, out)) line = buffer;
        got = true;
    });

    RenderAsk ask;
    ask.id = -12;
    ask.out = "/songs/take \xff 1.wav";
    ask.reply_to = Address::loopback_v4(port);
    // oscdump binds its port a moment after it starts; the answer is sent until it is heard.
    const bool heard = korvane_test::eventually([&] {
        if (got) return true;
        ask.answer("done", "The part is rendered.");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
    });
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    reader.join();
    std::fclose(out);
    ASSERT_TRUE(heard);
    ASSERT_NE(line.find(' '), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.find(' ') + 1),
              "/qx/rendered isss -12 \"done\" \"/songs/take \xEF\xBF\xBD 1.wav\" \"The part is rendered.\"\n");
}

TEST(OscServer, ADatagramAfterTheStopIsNotActedOn) {
    Rig rig;
    auto socket = platform::udp::Socket::bind(Address::loopback_v4(0));
    ASSERT_TRUE(socket);
    LiveOut live_out;
    LimitingTarget target;
    PictureThreads pictures;
    std::atomic<std::uint64_t> handled{0}, unknown{0}, refused{0}, turned_away{0};
    RequestQueues requests;
    const PlayerLink player(
        korvane::player::Feed{rig.events.first, rig.commands.first, rig.clock, DELAY, rig.velocities, nullptr},
        rig.stats);
    Dispatch dispatch(player,
                      DispatchShared{live_out, target, pictures, requests, handled, unknown, refused, turned_away},
                      Requests::taken, *socket, "Korvane", fixed_clock);
    StopSignal stop;
    stop.raise();
    rig.client.send(socket->port(), "/qx/note_on", {Int{60}, Int{100}});
    // Returns after that one datagram without playing it. On a thread of its own, since it
    // raises its thread's priority, which the later tests' forked children would inherit.
    std::thread([&] { receive_datagrams(*socket, stop, dispatch); }).join();
    EXPECT_TRUE(rig.taken_events().empty());
    EXPECT_EQ(handled + unknown, 0u);
}

TEST(OscServer, AtMostTwoPicturesAtOnce) {
    Client client;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    std::atomic<int> finding{0};
    {
        PictureThreads pictures([&](const std::filesystem::path&) -> std::expected<korvane::video::draw::Colour, std::string> {
            ++finding;
            gate.wait();
            return korvane::video::draw::Colour{10, 171, 255};
        });
        for (int i = 0; i < 3; ++i) pictures.start("/p.png", client.address());
        const auto busy = client.receive();
        ASSERT_TRUE(busy);
        EXPECT_EQ(busy->args, (std::vector<Arg>{Str{"failed"}, Str{"busy with another picture; try again"}}));
        open.set_value();
        for (int i = 0; i < 2; ++i) {
            const auto found = client.receive();
            ASSERT_TRUE(found);
            EXPECT_EQ(found->address, "/qx/picture_color");
            EXPECT_EQ(found->args, (std::vector<Arg>{Str{"color"}, Str{"#0AABFF"}}));
        }
        // Both finished: room again.
        pictures.start("/p.png", client.address());
        const auto again = client.receive();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->args[0], Arg{Str{"color"}});
    }
    EXPECT_EQ(finding, 3);
}

}  // namespace

namespace {

// Sends `datagrams` from a socket of another user (a child that took a user id no account has),
// lets the server act on them all, and gives back every answer that came to that socket.
std::vector<Message> from_another_user(Rig& rig, std::vector<Bytes> datagrams) {
    constexpr uid_t OTHER = 4'242'424;
    int answers[2], sent[2], drain[2];
    if (::pipe(answers) != 0 || ::pipe(sent) != 0 || ::pipe(drain) != 0) return {};
    const std::uint16_t port = rig.port();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here: the child of a process with threads.
        ::close(answers[0]);
        if (::setresgid(OTHER, OTHER, OTHER) != 0 || ::setresuid(OTHER, OTHER, OTHER) != 0) ::_exit(1);
        Client client;
        for (const auto& d : datagrams) client.send(port, d);
        char byte = 0;
        if (::write(sent[1], &byte, 1) != 1 || ::read(drain[0], &byte, 1) != 1) ::_exit(1);
        std::array<std::uint8_t, 65536> buffer{};
        for (ssize_t n; (n = ::recv(client.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;) {
            const auto size = static_cast<std::uint32_t>(n);
            if (::write(answers[1], &size, sizeof size) != sizeof size || ::write(answers[1], buffer.data(), size) != n)
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(answers[1]);
    char byte = 0;
    EXPECT_EQ(::read(sent[0], &byte, 1), 1);
    // The fence comes after the other user's datagrams, so the server has taken them all in.
    rig.settle();
    EXPECT_EQ(::write(drain[1], &byte, 1), 1);
    std::vector<Message> got;
    std::uint32_t size = 0;
    while (::read(answers[0], &size, sizeof size) == sizeof size) {
        Bytes bytes(size);
        if (::read(answers[0], bytes.data(), size) != static_cast<ssize_t>(size)) break;
        std::vector<Message> decoded;
        decode(bytes, decoded);
        got.insert(got.end(), decoded.begin(), decoded.end());
    }
    for (const int fd : {answers[0], sent[0], sent[1], drain[0], drain[1]}) ::close(fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other user's sender failed";
    return got;
}

Message answer(std::string address, std::vector<Arg> args) { return Message{false, 0, std::move(address), std::move(args)}; }

}  // namespace

// Any program on the machine may send to the port: the requests that read or write files, list
// the user's presets or open one over unsaved changes are refused in words to a program of
// another user (a list, which has no other answer, is let go), and nothing of them reaches the
// owner, while its notes, pings and the other live requests are served as anyone's are.
TEST(OscServer, WorkOnFilesIsOnlyForTheProgramsOwnUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can send from a socket of another user";
    Rig rig;
    const std::string only = "only programs of the user who runs Korvane may ask for ";
    const std::string Only = "Only programs of the user who runs Korvane may ask for ";
    struct Case {
        std::string address;
        std::vector<Arg> args;
        std::optional<Message> refused;  // none: the request has no answer
    };
    const std::vector<Case> cases = {
        {"/qx/render", {Str{"/p.qxevents"}, Str{"/o.wav"}, Int{7}},
         answer("/qx/rendered", {Int{7}, Str{"error"}, Str{""}, Str{only + "a render"}})},
        {"/qx/render_band", {Str{"/p.qxevents"}, Int{9}, Int{0}, Int{1}, Int{0}, Str{"/a.wav"}},
         answer("/qx/rendered", {Int{9}, Str{"error"}, Str{""}, Str{only + "a render"}})},
        {"/qx/make_video", {Str{"/song.mid"}, Str{"Title"}},
         answer("/qx/video", {Str{"failed"}, Int{0}, Str{Only + "a video."}})},
        {"/qx/cancel_video", {}, std::nullopt},
        {"/qx/picture_color", {Str{"/p.png"}},
         answer("/qx/picture_color", {Str{"failed"}, Str{Only + "a picture's colour."}})},
        {"/qx/preset", {Str{"file:/p.json"}, Int{0}, Int{1}},
         answer("/qx/preset_error", {Str{"file:/p.json"}, Str{Only + "a preset from a file."}})},
        {"/qx/preset", {Str{"/p.json"}}, answer("/qx/preset_error", {Str{"/p.json"}, Str{Only + "a preset from a file."}})},
        {"/qx/preset", {Str{"set:Warm"}, Int{0}, Int{1}},
         answer("/qx/preset_error", {Str{"set:Warm"}, Str{Only + "a preset opened over unsaved changes."}})},
        {"/qx/presets", {}, std::nullopt},
    };
    std::vector<Bytes> datagrams;
    std::vector<Message> refusals;
    for (const auto& c : cases) {
        datagrams.push_back(encode(c.address, c.args));
        if (c.refused) refusals.push_back(*c.refused);
    }
    // The live messages and the requests that touch no file.
    for (const auto& [address, args] : std::vector<std::pair<std::string, std::vector<Arg>>>{
             {"/qx/note_on", {Int{60}, Int{100}}},
             {"/qx/preset", {Str{"set:Warm"}}},
             {"/qx/space", {Str{"Studio"}}},
             {"/qx/channels", {Int{1}}}})
        datagrams.push_back(encode(address, args));

    EXPECT_EQ(from_another_user(rig, datagrams), refusals);
    EXPECT_EQ(rig.server->refused(), cases.size());

    EXPECT_FALSE(rig.server->take_render());
    EXPECT_FALSE(rig.server->take_video());
    // What any program may ask is served, and the status line is told whose program asked.
    const auto preset = rig.server->take_preset();
    ASSERT_TRUE(preset);
    EXPECT_EQ(preset->name, "set:Warm");
    EXPECT_FALSE(preset->flag);
    EXPECT_EQ(preset->sender, Sender::other_user);
    EXPECT_FALSE(rig.server->take_preset());
    const auto space = rig.server->take_space();
    ASSERT_TRUE(space);
    EXPECT_EQ(space->sender, Sender::other_user);
    const auto channels = rig.server->take_channels();
    ASSERT_TRUE(channels);
    EXPECT_EQ(channels->sender, Sender::other_user);
    const auto events = rig.taken_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EventKind::NoteOn(60, 100));
}

// A request whose sender's socket is already closed when it is looked at cannot be answered and
// is not carried out; its notes still play.
TEST(OscServer, WorkOnFilesForASenderAlreadyGoneIsNotDone) {
    Rig rig;
    auto socket = platform::udp::Socket::bind(Address::loopback_v4(0));
    ASSERT_TRUE(socket);
    LiveOut live_out;
    LimitingTarget target;
    PictureThreads pictures;
    RequestQueues requests;
    std::atomic<std::uint64_t> handled{0}, unknown{0}, refused{0}, turned_away{0};
    const PlayerLink player(
        korvane::player::Feed{rig.events.first, rig.commands.first, rig.clock, DELAY, rig.velocities, nullptr},
        rig.stats);
    Dispatch dispatch(player,
                      DispatchShared{live_out, target, pictures, requests, handled, unknown, refused, turned_away},
                      Requests::taken, *socket, "Korvane", fixed_clock, {std::nullopt, std::chrono::minutes(1), {}});
    Address gone;
    {
        auto closed = platform::udp::Socket::bind(Address::loopback_v4(0));
        ASSERT_TRUE(closed);
        gone = closed->local();
    }
    for (const auto& bytes : {encode("/qx/render", std::vector<Arg>{Str{"/p.qxevents"}, Str{"/o.wav"}}),
                              encode("/qx/make_video", std::vector<Arg>{Str{"/song.mid"}}),
                              encode("/qx/preset", std::vector<Arg>{Str{"file:/p.json"}}),
                              encode("/qx/note_on", std::vector<Arg>{Int{60}, Int{100}})})
        dispatch.datagram(bytes, gone);
    ASSERT_TRUE(korvane_test::eventually([&] { return dispatch.requests_settled(); }));
    EXPECT_FALSE(requests.render.take());
    EXPECT_FALSE(requests.video.take());
    EXPECT_FALSE(requests.preset.take());
    EXPECT_EQ(refused, 3u);
    EXPECT_EQ(rig.taken_events().size(), 1u);
    // The same from an open socket of this user is handed on.
    dispatch.datagram(encode("/qx/render", std::vector<Arg>{Str{"/p.qxevents"}, Str{"/o.wav"}}), rig.client.address());
    ASSERT_TRUE(korvane_test::eventually([&] { return dispatch.requests_settled(); }));
    EXPECT_TRUE(requests.render.take());
}

// Another user shares a port with the user's program, and the server looks senders up either
// way (the kernel's query and the text tables). The user's socket is on 127.0.0.1, which leaves
// every other address of the port to anyone (127.0.0.2 needs no SO_REUSEADDR), or sets
// SO_REUSEADDR, which opens even its own address and the wildcard. While the other user's socket
// is there, every request that touches files from that port is refused, since it could have sent
// it, whichever of the two did; the channels, which any program may set, are served and marked as
// another user's. The other user's socket may also send (from 127.0.0.1, as IP_PKTINFO allows) and
// close before the lookup, which then finds only the user's socket: refused all the same, since
// the port could be shared; and so is the user's own render from that port afterwards, in words
// that say what to do. A socket bound to every address without SO_REUSEADDR holds its port alone:
// its render is served. (A datagram names only its port, so the user's socket sends for both.)
TEST(OscServer, AShareOfThePortWithAnotherUserKeepsWorkOnFilesOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hold a socket of another user";
    using korvane_test::Bound;
    const std::vector<Bytes> file_work = {
        encode("/qx/render", std::vector<Arg>{Str{"/p.qxevents"}, Str{"/o.wav"}, Int{7}}),
        encode("/qx/render_band", std::vector<Arg>{Str{"/p.qxevents"}, Int{9}, Int{0}, Int{1}, Int{0}, Str{"/a.wav"}}),
        encode("/qx/make_video", std::vector<Arg>{Str{"/song.mid"}}),
        encode("/qx/cancel_video", std::vector<Arg>{}),
        encode("/qx/picture_color", std::vector<Arg>{Str{"/p.png"}}),
        encode("/qx/preset", std::vector<Arg>{Str{"file:/p.json"}}),
        encode("/qx/preset", std::vector<Arg>{Str{"set:Warm"}, Int{0}, Int{1}}),
        encode("/qx/presets", std::vector<Arg>{}),
    };
    const Bytes& render = file_work.front();
    const std::string evil = [] {
        const Bytes b = encode("/qx/render", std::vector<Arg>{Str{"/p.qxevents"}, Str{"/evil.wav"}, Int{66}});
        return std::string(b.begin(), b.end());
    }();
    const std::vector<Arg> shared_refusal{
        Int{7}, Str{"error"}, Str{""},
        Str{"only programs of the user who runs Korvane may ask for a render, and a program of another user could "
            "share the port this came from: send it from a socket bound to every address (0.0.0.0, or :: for "
            "IPv6) without SO_REUSEADDR, as a socket that sends without being bound is"}};
    struct Case {
        Bound mine, theirs;
    };
    const Bound plain{"127.0.0.1", false};
    const std::vector<Case> cases = {
        {{"127.0.0.1"}, {"127.0.0.1"}}, {{"127.0.0.1"}, {"0.0.0.0"}}, {{"127.0.0.1"}, {"::"}},
        {{"127.0.0.1"}, {"::1"}},       {{"0.0.0.0"}, {"127.0.0.1"}}, {{"0.0.0.0"}, {"0.0.0.0"}},
        {{"0.0.0.0"}, {"::"}},          {{"0.0.0.0"}, {"::1"}},       {plain, {"127.0.0.2", false}},
        {plain, {"::1", false}},
    };
    for (const auto tables : {platform::udp::Tables::diagnostics, platform::udp::Tables::text}) {
        Rig rig({tables, std::chrono::minutes(1), {}});
        for (const auto& [mine, theirs] : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(tables)) + ": " + mine.address + (mine.reuse ? "" : " alone") +
                         " shared with " + theirs.address);
            const int fd = korvane_test::reuse_socket(mine, 0);
            ASSERT_GE(fd, 0);
            const std::uint16_t port = korvane_test::port_of(fd);
            sockaddr_in server{};
            server.sin_family = AF_INET;
            server.sin_port = htons(rig.port());
            server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const auto send = [&](const Bytes& d) {
                ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
            };
            const auto answers_to_mine = [&] {
                std::vector<Message> got;
                Bytes buffer(65536);
                for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;)
                    decode(std::span(buffer.data(), static_cast<std::size_t>(n)), got);
                return got;
            };
            const bool v6 = theirs.address.find(':') != std::string::npos;
            std::uint64_t refused = rig.server->refused();
            {
                const korvane_test::HeldAs held(korvane_test::STRANGER, theirs, port);
                if (!held.bound() && v6) {
                    ::close(fd);
                    continue;  // no IPv6 loopback here
                }
                ASSERT_TRUE(held.bound());
                for (const auto& d : file_work) send(d);
                send(encode("/qx/channels", std::vector<Arg>{Int{2}}));
                rig.settle();
            }
            EXPECT_EQ(rig.server->refused() - refused, file_work.size());
            EXPECT_FALSE(rig.server->take_render());
            EXPECT_FALSE(rig.server->take_video());
            EXPECT_FALSE(rig.server->take_preset());
            const auto channels = rig.server->take_channels();
            ASSERT_TRUE(channels);
            EXPECT_EQ(channels->sender, Sender::other_user);
            (void)answers_to_mine();

            // Share, send, close: gone before the lookup or not, nothing is handed on. (An
            // IPv6-only socket cannot reach the server's IPv4 address.)
            if (theirs.address != "::1") {
                refused = rig.server->refused();
                {
                    const korvane_test::HeldAs sent(korvane_test::STRANGER, theirs, port, evil, rig.port());
                    ASSERT_TRUE(sent.bound());
                }
                rig.settle();
                EXPECT_EQ(rig.server->refused() - refused, 1u);
                EXPECT_FALSE(rig.server->take_render());
            }
            // What a lookup finds after such a close: only the user's socket, which does not
            // hold the port alone.
            EXPECT_EQ(check_sender(platform::udp::Senders(tables), Address::loopback_v4(port)).kind,
                      SenderCheck::Kind::shared);
            (void)answers_to_mine();
            send(render);
            rig.settle();
            EXPECT_FALSE(rig.server->take_render());
            const auto refusal = answers_to_mine();
            ASSERT_EQ(refusal.size(), 1u);
            EXPECT_EQ(refusal[0].address, "/qx/rendered");
            EXPECT_EQ(refusal[0].args, shared_refusal);
            ::close(fd);
        }
        // A port held on every address without SO_REUSEADDR, which no one can share: the
        // user's render is served.
        const int alone = korvane_test::reuse_socket({"0.0.0.0", false}, 0);
        ASSERT_GE(alone, 0);
        EXPECT_FALSE(korvane_test::HeldAs(korvane_test::STRANGER, {"127.0.0.2"}, korvane_test::port_of(alone)).bound());
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(rig.port());
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(alone, render.data(), render.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        rig.settle();
        EXPECT_TRUE(rig.server->take_render());
        ::close(alone);
    }
}

// The race of a port changing hands: another user's socket on a port sends a render and closes,
// and before its sender is looked up a program of the user binds that port alone, as a composing
// program on a fixed port does when it starts again. The lookup finds only the user's socket, which
// holds the port against everyone; but it was not there when the request came, so it cannot vouch
// for it: refused in words, nothing handed on. The user's own render from that socket, sent after,
// is served. (The server's hold keeps the lookup back while the port changes hands.)
TEST(OscServer, ASocketBoundAfterTheRequestCameCannotVouchForIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can hold a socket of another user";
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool armed = false, entered = false;

        void hold() {
            std::unique_lock guard(lock);
            if (!armed) return;
            entered = true;
            changed.notify_all();
            changed.wait(guard, [&] { return !armed; });
        }
        void wait_entered() {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return entered; });
        }
        void set(bool on) {
            std::lock_guard guard(lock);
            armed = on;
            entered = false;
            changed.notify_all();
        }
    };
    const std::string evil = [] {
        const Bytes b = encode("/qx/render", std::vector<Arg>{Str{"/p.qxevents"}, Str{"/evil.wav"}, Int{66}});
        return std::string(b.begin(), b.end());
    }();
    const Bytes mine = encode("/qx/render", std::vector<Arg>{Str{"/p.qxevents"}, Str{"/mine.wav"}, Int{7}});
    for (const auto tables : {platform::udp::Tables::diagnostics, platform::udp::Tables::text}) {
        SCOPED_TRACE(static_cast<int>(tables));
        Gate gate;
        Rig rig({tables, std::chrono::minutes(1), [&gate] { gate.hold(); }});
        // A port nobody holds.
        int fd = korvane_test::reuse_socket({"0.0.0.0", false}, 0);
        ASSERT_GE(fd, 0);
        const std::uint16_t port = korvane_test::port_of(fd);
        ::close(fd);

        gate.set(true);
        {
            const korvane_test::HeldAs sent(korvane_test::STRANGER, {"0.0.0.0", false}, port, evil, rig.port());
            ASSERT_TRUE(sent.bound());
        }
        gate.wait_entered();
        fd = korvane_test::reuse_socket({"0.0.0.0", false}, port);
        ASSERT_GE(fd, 0) << "the other user's socket still holds the port";
        gate.set(false);
        rig.settle();
        EXPECT_EQ(rig.server->refused(), 1u);
        EXPECT_FALSE(rig.server->take_render());
        Bytes buffer(65536);
        std::vector<Message> told;
        for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;)
            decode(std::span(buffer.data(), static_cast<std::size_t>(n)), told);
        EXPECT_EQ(told, (std::vector<Message>{answer(
                            "/qx/rendered",
                            {Int{66}, Str{"error"}, Str{""},
                             Str{"only programs of the user who runs Korvane may ask for a render, and a socket on "
                                 "the port this came from closed after it came, so another program may have sent "
                                 "it: send it again from a socket kept open until the answer comes"}})}));

        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(rig.port());
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, mine.data(), mine.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
        rig.settle();
        const auto render = rig.server->take_render();
        ASSERT_TRUE(render);
        EXPECT_EQ(render->id, 7);
        ::close(fd);
    }
}

// liblo's oscsend, as most OSC programs do, sends from a socket it never binds, which the system
// binds to every address without SO_REUSEADDR: its render is served as the user's own. oscsend
// closes its socket as it ends, at once; strace holds it at its exit until the request is taken.
TEST(OscServer, OscsendsRenderIsServedAsTheUsersOwn) {
    Rig rig;
    const std::string url = "osc.udp://127.0.0.1:" + std::to_string(rig.port());
    // strace writing to a file would ignore SIGTERM: its trace goes to stderr, sent to /dev/null.
    std::vector<std::string> words = {"strace", "-e", "trace=exit_group", "-e", "inject=exit_group:delay_enter=600s",
                                      "oscsend", url, "/qx/render", "ssi", "/p.qxevents", "/o.wav", "7"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // strace ends on SIGTERM, letting oscsend end: with the signals this process blocks unblocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "strace", &quiet, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) GTEST_SKIP() << "strace is not installed";
    std::optional<RenderAsk> render;
    int status = 0;
    bool ended = false;
    korvane_test::eventually([&] {
        render = rig.server->take_render();
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        return render || ended || rig.server->refused() > 0;
    });
    if (!ended) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, &status, 0);
    } else if (!render) {
        GTEST_SKIP() << "strace could not hold oscsend at its end (oscsend missing, or no tracing here)";
    }
    EXPECT_EQ(rig.server->refused(), 0u);
    ASSERT_TRUE(render);
    EXPECT_EQ(render->out, "/o.wav");
    EXPECT_EQ(render->id, 7);
}

// Which of the user's own sockets hold their port so that no program of another user could have
// shared it, sent and closed: only one bound to every address of each family the datagram could
// have left from, without SO_REUSEADDR, on no one device. For an IPv6 datagram that takes IPv4's
// wildcard too, since an IPv6 socket bound to an IPv4-mapped address can send IPv6 from ::1 beside
// a :: that serves IPv6 alone. SO_REUSEPORT alone opens the port to the same user only. The text
// tables do not say whether a :: serves IPv4 too, so there only 0.0.0.0 holds IPv4's side.
TEST(OscServer, OnlyAPortHeldOnEveryAddressWithoutSharingIsTheUsers) {
    struct Socket {
        std::string address;
        bool reuse = false, v6_only = false, reuse_port = false, device = false, connected = false;
    };
    using Kind = SenderCheck::Kind;
    struct Case {
        const char* what;
        std::vector<Socket> sockets;
        bool v6;  // the datagram's family
        Kind diagnostics, text;
    };
    const std::vector<Case> cases = {
        {"0.0.0.0", {{"0.0.0.0"}}, false, Kind::own, Kind::own},
        {"0.0.0.0 with SO_REUSEADDR", {{"0.0.0.0", true}}, false, Kind::shared, Kind::shared},
        {"0.0.0.0 with SO_REUSEPORT", {{.address = "0.0.0.0", .reuse_port = true}}, false, Kind::own, Kind::own},
        {"127.0.0.1", {{"127.0.0.1"}}, false, Kind::shared, Kind::shared},
        {"connected, so bound to 127.0.0.1", {{.address = "", .connected = true}}, false, Kind::shared, Kind::shared},
        {"dual-stack ::, IPv4", {{"::"}}, false, Kind::own, Kind::shared},
        {"dual-stack ::, IPv6", {{"::"}}, true, Kind::own, Kind::shared},
        {"dual-stack :: with SO_REUSEADDR, IPv6", {{"::", true}}, true, Kind::shared, Kind::shared},
        {":: for IPv6 alone, IPv4", {{"::", false, true}}, false, Kind::shared, Kind::shared},
        {":: for IPv6 alone, IPv6", {{"::", false, true}}, true, Kind::shared, Kind::shared},
        {":: for IPv6 alone and 0.0.0.0, IPv6", {{"::", false, true}, {"0.0.0.0"}}, true, Kind::own, Kind::own},
        {"::1", {{"::1"}}, true, Kind::shared, Kind::shared},
    };
    const auto open = [](const Socket& at, std::uint16_t port) {
        if (at.connected) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(9);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            return fd;
        }
        if (!at.reuse_port) return korvane_test::reuse_socket({at.address, at.reuse, at.v6_only}, port);
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return fd;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> fds;
        std::uint16_t port = 0;
        for (const Socket& at : c.sockets) {
            fds.push_back(open(at, port));
            if (port == 0 && fds.back() >= 0) port = korvane_test::port_of(fds.back());
        }
        if (std::find(fds.begin(), fds.end(), -1) == fds.end()) {
            const Address from = c.v6 ? Address::loopback_v6(port) : Address::loopback_v4(port);
            EXPECT_EQ(check_sender(platform::udp::Senders(platform::udp::Tables::diagnostics), from).kind, c.diagnostics);
            EXPECT_EQ(check_sender(platform::udp::Senders(platform::udp::Tables::text), from).kind, c.text);
        } else {
            EXPECT_TRUE(c.v6 || c.sockets.front().address.find(':') != std::string::npos) << "only IPv6 may be missing";
        }
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // A socket bound to one network device lets one on another device share its address and port
    // (the kernel's query shows the device).
    const int fd = korvane_test::reuse_socket({"0.0.0.0", false}, 0);
    ASSERT_GE(fd, 0);
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3) == 0) {
        const Address from = Address::loopback_v4(korvane_test::port_of(fd));
        EXPECT_EQ(check_sender(platform::udp::Senders(platform::udp::Tables::diagnostics), from).kind, Kind::shared);
    }
    ::close(fd);
}

// A request whose sender cannot be looked up within the bound is refused in words, never taken
// as the user's: here no lookup is ever in time.
TEST(OscServer, ASenderNotLookedUpInTimeIsRefusedInWords) {
    Rig rig({std::nullopt, std::chrono::milliseconds(-1), {}});
    rig.send("/qx/render", {Str{"/p.qxevents"}, Str{"/o.wav"}, Int{7}});
    rig.send("/qx/channels", {Int{2}});
    rig.settle();
    EXPECT_EQ(rig.answers, (std::vector<Message>{answer(
                               "/qx/rendered",
                               {Int{7}, Str{"error"}, Str{""},
                                Str{"Korvane could not tell which user's program asked for a render (its socket could "
                                    "not be looked up in time), and does that work only for programs of its own user"}})}));
    EXPECT_FALSE(rig.server->take_render());
    const auto channels = rig.server->take_channels();
    ASSERT_TRUE(channels);
    EXPECT_EQ(channels->sender, Sender::unknown);
}

// Where the system tells of closed sockets, the bound leaves the user's own program served by a
// machine so busy that a lookup takes over a second, as one compiling beside it has.
TEST(OscServer, ALookupHeldUpByABusyMachineStillServesTheUser) {
    if (!platform::udp::Closings::watch(std::chrono::seconds(1), std::chrono::minutes(1)))
        GTEST_SKIP() << "the kernel does not tell of closed sockets here";
    Rig rig({std::nullopt, std::nullopt, [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); }});
    rig.send("/qx/render", {Str{"/p.qxevents"}, Str{"/o.wav"}, Int{7}});
    rig.settle();
    EXPECT_TRUE(rig.answers.empty());
    const auto render = rig.server->take_render();
    ASSERT_TRUE(render);
    EXPECT_EQ(render->id, 7);
}

namespace {

// Floods 127.0.0.1:`port` from a child process (of another user when this one may take another
// id) with `count` datagrams, a few thousand a second: each from a fresh socket closed at once, or
// all from one socket. The child's id, to wait for.
pid_t flood_from_a_child(std::uint16_t port, const Bytes& datagram, int count, bool fresh_sockets) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    // Only system calls from here: the child of a process with threads.
    if (::geteuid() == 0) {
        const uid_t other = korvane_test::STRANGER;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(other, other, other) != 0 ||
            ::setresuid(other, other, other) != 0)
            ::_exit(1);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (int i = 0; i < count; ++i) {
        if (fresh_sockets) fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (fresh_sockets) ::close(fd);
        // About 8,000 a second at most.
        if (i % 8 == 7) {
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
    ::_exit(0);
}

}  // namespace

// Another user floods the port, thousands of datagrams a second, while the user's program plays
// a note and pings every 10 ms beside it: render requests from fresh sockets, looked up both ways,
// and plain notes. The user's notes and pings are not held up by the lookups: at least 95% of the
// pings are answered and of the notes played (counted; what is lost is lost to a socket buffer
// that overflowed while the receive thread was busy), and the user's own render, sent in the
// middle of the flood, is served.
TEST(OscServer, AFloodFromAnotherUserCostsTheUsersNotesLittle) {
    constexpr int FLOOD = 6'000;
    constexpr int PINGS = 80;
    const Bytes render = encode("/qx/render", std::vector<Arg>{Str{"/p.qxevents"}, Str{"/x.wav"}, Int{2}});
    const Bytes note = encode("/qx/note_on", std::vector<Arg>{Int{61}, Int{100}});
    struct Case {
        const char* what;
        platform::udp::Tables tables;
        const Bytes& datagram;
        bool fresh_sockets;
    };
    for (const Case& c : {Case{"renders from fresh sockets, kernel lookups", platform::udp::Tables::diagnostics, render, true},
                          Case{"renders from fresh sockets, text lookups", platform::udp::Tables::text, render, true},
                          Case{"notes", platform::udp::Tables::diagnostics, note, false}}) {
        SCOPED_TRACE(c.what);
        Rig rig({c.tables, std::chrono::minutes(1), {}});
        // The user's program is known for its own from a first render.
        rig.send("/qx/render", {Str{"/p.qxevents"}, Str{"/first.wav"}, Int{1}});
        rig.settle();
        ASSERT_TRUE(rig.server->take_render());

        const pid_t flood = flood_from_a_child(rig.port(), c.datagram, FLOOD, c.fresh_sockets);
        ASSERT_GT(flood, 0);
        std::atomic<int> pongs{0};
        std::thread answers([&] {
            for (;;) {
                const auto m = rig.client.receive();
                if (!m) return;
                if (m->address == "/qx/pong" && m->args.size() == 3 && m->args[2] == Arg{Str{"beside"}}) ++pongs;
                if (m->address == "/qx/pong" && m->args.size() == 3 && m->args[2] == Arg{Str{"end"}}) return;
            }
        });
        int pinged = 0;
        for (; pinged < PINGS; ++pinged) {
            rig.send("/qx/note_on", {Int{60}, Int{100}});
            rig.send("/qx/ping", {Str{"beside"}});
            if (pinged == PINGS / 4) rig.send("/qx/render", {Str{"/p.qxevents"}, Str{"/mine.wav"}, Int{3}});
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        int status = 0;
        ::waitpid(flood, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        rig.send("/qx/ping", {Str{"end"}});
        answers.join();
        ASSERT_TRUE(korvane_test::eventually([&] { return rig.server->requests_settled(); }));

        std::size_t played = 0;
        for (const auto& e : rig.taken_events()) played += e.kind == EventKind::NoteOn(60, 100) ? 1 : 0;
        std::printf("a flood of %d %s: %d of %d pings answered, %zu of %d notes played, %llu requests turned away\n",
                    FLOOD, c.what, pongs.load(), pinged, played, pinged,
                    static_cast<unsigned long long>(rig.server->turned_away()));
        EXPECT_GE(pongs * 100, pinged * 95);
        EXPECT_GE(played * 100, static_cast<std::size_t>(pinged) * 95);
        const auto mine = rig.server->take_render();
        ASSERT_TRUE(mine) << "the user's render was turned away";
        EXPECT_EQ(mine->id, 3);
        // The other user's renders never are served (where the test could take another user's id).
        if (::geteuid() == 0) {
            EXPECT_FALSE(rig.server->take_render());
        }
    }
}

// However many requests come, at most MOST_WAITING of a kind wait for the owner; one past that is
// answered "busy" at once, in its kind's own answer, or let go where the kind has none. Long
// requests wait fewer, by the bytes they hold. Once taken, the next request waits again.
TEST(OscServer, RequestsWaitingAreBoundedPerKind) {
    Rig rig;
    constexpr int EXTRA = 3;
    const std::string busy = "Korvane is busy with earlier requests; try again.";
    struct Kind {
        std::function<Bytes(int)> request;
        std::function<bool()> take;
        std::function<std::optional<Message>(int)> busy;  // the answer to the request numbered so
    };
    const std::vector<Kind> kinds = {
        {[](int i) { return encode("/qx/render", std::vector<Arg>{Str{"/p.qxevents"}, Str{"/o.wav"}, Int{i}}); },
         [&] { return rig.server->take_render().has_value(); },
         [&](int i) { return answer("/qx/rendered", {Int{i}, Str{"busy"}, Str{"/o.wav"}, Str{busy}}); }},
        {[](int) { return encode("/qx/make_video", std::vector<Arg>{Str{"/song.mid"}}); },
         [&] { return rig.server->take_video().has_value(); },
         [](int) { return answer("/qx/video", {Str{"busy"}, Int{0}, Str{""}}); }},
        {[](int) { return encode("/qx/cancel_video", std::vector<Arg>{}); },
         [&] { return rig.server->take_video().has_value(); }, [](int) { return std::nullopt; }},
        {[](int) { return encode("/qx/preset", std::vector<Arg>{Str{"set:Warm"}}); },
         [&] { return rig.server->take_preset().has_value(); },
         [&](int) { return answer("/qx/preset_error", {Str{"set:Warm"}, Str{busy}}); }},
        {[](int) { return encode("/qx/presets", std::vector<Arg>{}); },
         [&] { return rig.server->take_preset().has_value(); }, [](int) { return std::nullopt; }},
        {[](int) { return encode("/qx/channels", std::vector<Arg>{Int{1}}); },
         [&] { return rig.server->take_channels().has_value(); },
         [&](int) { return answer("/qx/channels_set", {Str{"Nothing changed: " + busy}}); }},
        {[](int) { return encode("/qx/space", std::vector<Arg>{Str{"Studio"}}); },
         [&] { return rig.server->take_space().has_value(); },
         [&](int) { return answer("/qx/space_error", {Str{"Studio"}, Str{busy}}); }},
    };
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& kind = kinds[k];
        rig.answers.clear();
        std::vector<Message> expected;
        for (int i = 0; i < static_cast<int>(MOST_WAITING) + EXTRA; ++i) {
            rig.client.send(rig.port(), kind.request(i));
            // A fence now and then, so that no datagram is lost to a full socket buffer.
            if (i % 8 == 7) rig.settle();
            if (i >= static_cast<int>(MOST_WAITING))
                if (auto b = kind.busy(i)) expected.push_back(*b);
        }
        rig.settle();
        EXPECT_EQ(rig.answers, expected);
        std::size_t waiting = 0;
        while (kind.take()) ++waiting;
        EXPECT_EQ(waiting, MOST_WAITING);
        rig.client.send(rig.port(), kind.request(0));
        rig.settle();
        EXPECT_TRUE(kind.take());
    }

    // Rooms named in 60,000 characters: only as many as MOST_WAITING_BYTES hold wait.
    rig.answers.clear();
    const std::string long_name(60'000, 'r');
    for (int i = 0; i < 10; ++i) {
        rig.send("/qx/space", {Str{long_name}});
        rig.settle();
    }
    std::size_t waiting = 0;
    while (rig.server->take_space()) ++waiting;
    EXPECT_EQ(waiting, MOST_WAITING_BYTES / (60'000 + sizeof(SpaceAsk)));
    EXPECT_EQ(rig.answers.size(), 10 - waiting);
    EXPECT_LT(waiting, MOST_WAITING);
}

// A flood of every kind of request at once, each as long as a datagram carries, while nobody
// takes them: the server holds a few hundred kilobytes of them whatever their number, and a
// request sent afterwards is there to be taken.
TEST(OscServer, AFloodOfRequestsHoldsLittleMemory) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the measured child starts the server's threads, which the thread sanitizer refuses after a fork";
#endif
    const auto measured = korvane_test::measured_in_child([] {
        Rig rig;
        // Each request as long as one datagram carries (two texts share one).
        const std::string text(60'000, 'x');
        const std::string half = "/" + std::string(30'000, 'x') + ".wav";
        const std::vector<Arg> channels(10'000, Arg{Int{1}});
        const std::vector<Bytes> flood = {
            encode("/qx/render", std::vector<Arg>{Str{half}, Str{half}}),
            encode("/qx/render_band", std::vector<Arg>{Str{half}, Int{1}, Int{0}, Int{1}, Int{0}, Str{half}}),
            encode("/qx/make_video", std::vector<Arg>{Str{half}, Str{half}}),
            encode("/qx/cancel_video", std::vector<Arg>{}),
            encode("/qx/picture_color", std::vector<Arg>{Str{"/" + text}}),
            encode("/qx/preset", std::vector<Arg>{Str{text}}),
            encode("/qx/presets", std::vector<Arg>{}),
            encode("/qx/channels", channels),
            encode("/qx/space", std::vector<Arg>{Str{text}}),
        };
        // The flood's own growth: from the server running to the peak of the flood.
        rig.settle();
        korvane_test::reset_resident_peak();
        const long running = korvane_test::resident_kb("VmRSS");
        for (int round = 0; round < 200; ++round) {
            // A fence after every second datagram: the socket's buffer holds only about three of
            // them, and a receive thread that a loaded machine holds back would let the rest of a
            // round's burst be dropped unread.
            for (std::size_t d = 0; d < flood.size(); ++d) {
                rig.client.send(rig.port(), flood[d]);
                if (d % 2 == 1) rig.fence();
            }
            rig.settle();
            rig.answers.clear();
        }
        std::string said = std::to_string(korvane_test::resident_kb("VmHWM") - running) + " ";
        const auto count = [&](auto take) {
            int n = 0;
            while (take()) ++n;
            said += std::to_string(n) + " ";
        };
        count([&] { return rig.server->take_render().has_value(); });
        count([&] { return rig.server->take_video().has_value(); });
        count([&] { return rig.server->take_preset().has_value(); });
        count([&] { return rig.server->take_channels().has_value(); });
        count([&] { return rig.server->take_space().has_value(); });
        rig.send("/qx/space", {Str{"Studio"}});
        rig.settle();
        said += rig.server->take_space() ? "then taken" : "then lost";
        return said;
    });
    ASSERT_TRUE(measured.finished) << measured.said;
    // The kB the flood grew the process by; then the renders, videos, presets, channels and rooms
    // that waited: each kind at least one, at most its bound; and the request after the flood.
    std::istringstream said(measured.said);
    long grown_kb = 0;
    said >> grown_kb;
    for (int kind = 0; kind < 5; ++kind) {
        std::size_t waited = 0;
        said >> waited;
        EXPECT_GE(waited, 1u) << measured.said;
        EXPECT_LE(waited, MOST_WAITING) << measured.said;
    }
    EXPECT_TRUE(measured.said.ends_with("then taken")) << measured.said;
#if !defined(__SANITIZE_ADDRESS__)
    // (The address sanitizer keeps freed blocks resident in its quarantine.) Unbounded, the
    // requests would hold about 100 MB.
    EXPECT_LT(grown_kb, 8 * 1024) << "kB grown by the flood: " << measured.said;
#endif
}
