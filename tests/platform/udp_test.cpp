#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.hpp"
#include "platform/udp.hpp"
#include "platform/udp_closings.hpp"
#include "platform/udp_sender.hpp"
#include "platform/udp_text_tables.hpp"
#include "support/as_user.hpp"
#include "support/shared_port.hpp"

namespace {

using platform::udp::Address;
using platform::udp::Socket;

TEST(Udp, RoundTripNamesTheSender) {
    for (const auto& loopback : {Address::loopback_v4(0), Address::loopback_v6(0)}) {
        auto server = Socket::bind(loopback);
        if (!server && loopback.family() == Address::Family::V6) GTEST_SKIP() << "no IPv6 loopback here";
        ASSERT_TRUE(server) << server.error().text;
        auto client = Socket::bind(loopback);
        ASSERT_TRUE(client);
        ASSERT_NE(server->port(), 0);
        const std::vector<std::uint8_t> ping{'/', 'p', 'i', 'n', 'g', 0, 0, 0};
        ASSERT_TRUE(client->send_to(ping, server->local()));
        std::array<std::uint8_t, 65536> buffer{};
        const auto got = server->receive(buffer);
        ASSERT_TRUE(got);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got->size)), ping);
        EXPECT_EQ(got->from, client->local());
        // The answer goes back to the address the request came from, here from a duplicate.
        auto dup = server->duplicate();
        ASSERT_TRUE(dup);
        ASSERT_TRUE(dup->send_to(std::vector<std::uint8_t>{1, 2, 3}, got->from));
        const auto back = client->receive(buffer);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->size, 3u);
        EXPECT_EQ(back->from.port(), server->port());
    }
}

TEST(Udp, WakeEndsABlockedReceive) {
    auto socket = Socket::bind(Address::loopback_v4(0));
    ASSERT_TRUE(socket);
    std::thread receiver([&] {
        std::array<std::uint8_t, 64> buffer{};
        const auto got = socket->receive(buffer);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size, 0u);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    socket->wake();
    receiver.join();
}

TEST(Udp, ASecondBindOnABoundPortIsInUse) {
    auto first = Socket::bind(Address::loopback_v4(0));
    ASSERT_TRUE(first);
    const auto second = Socket::bind(first->local());
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().in_use());
    EXPECT_FALSE(second.error().text.empty());
}

TEST(Udp, AddressTexts) {
    EXPECT_EQ(Address::loopback_v4(9313).text(), "127.0.0.1:9313");
    EXPECT_EQ(Address::loopback_v6(9313).text(), "[::1]:9313");
}

std::vector<uid_t> owners_of(const std::vector<platform::udp::Holder>& holders) {
    std::vector<uid_t> uids;
    for (const auto& h : holders) uids.push_back(h.uid);
    std::sort(uids.begin(), uids.end());
    return uids;
}

// What a lookup found, in words a failure shows: the owners' user ids in order, or the error.
std::string found(const std::expected<std::vector<platform::udp::Holder>, platform::udp::Error>& holders) {
    if (!holders) return "error: " + holders.error().text;
    std::string text = "users";
    for (const uid_t uid : owners_of(*holders)) text += " " + std::to_string(uid);
    return text;
}
std::string users(const std::vector<uid_t>& uids) {
    std::vector<platform::udp::Holder> holders;
    for (const uid_t uid : uids) {
        platform::udp::Holder holder;
        holder.uid = uid;
        holders.push_back(holder);
    }
    return found(holders);
}

constexpr std::array<platform::udp::Tables, 2> BOTH_TABLES{platform::udp::Tables::diagnostics,
                                                          platform::udp::Tables::text};

// The owners of the sockets on a sender's port, read both ways: this process's own user for its
// sockets (one bound to 127.0.0.1, one to every address), nobody once the socket is closed.
TEST(UdpSenders, OwnSocketsAndClosedOnes) {
    auto server = Socket::bind(Address::loopback_v4(0));
    ASSERT_TRUE(server);
    for (const auto tables : BOTH_TABLES) {
        SCOPED_TRACE(static_cast<int>(tables));
        const platform::udp::Senders senders(tables);
        for (const auto bound : {Address::loopback_v4(0), Address::v4({0, 0, 0, 0}, 0)}) {
            std::optional<Socket> sender(Socket::bind(bound).value());
            const auto from = Address::loopback_v4(sender->port());
            EXPECT_EQ(found(senders.holders(from)), users({::geteuid()}));
            sender.reset();
            EXPECT_EQ(found(senders.holders(from)), users({}));
        }
    }
    // The diagnostics query where the kernel answers it, else the text: either finds our own.
    const auto chosen = platform::udp::Senders::of(server->local());
    EXPECT_EQ(found(chosen.holders(server->local())), users({::geteuid()}));
}

// A port shared through SO_REUSEADDR between a socket of this user and one of another user (a
// child that took a user id no account has), on every pair of addresses a sender could use
// (a specific one and the wildcards, IPv4 and IPv6): either could have sent from the port, so
// both owners are found, both ways, whichever address the datagram names. Needs root.
TEST(UdpSenders, EverySocketOnASharedPortIsFound) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a socket of another user";
    using korvane_test::Bound;
    constexpr uid_t OTHER = korvane_test::STRANGER;
    for (const Bound& mine : {Bound{"127.0.0.1"}, Bound{"0.0.0.0"}}) {
        for (const Bound& theirs : {Bound{"127.0.0.1"}, Bound{"0.0.0.0"}, Bound{"::"}, Bound{"::1"}}) {
            SCOPED_TRACE(mine.address + " shared with " + theirs.address);
            const int fd = korvane_test::reuse_socket(mine, 0);
            ASSERT_GE(fd, 0);
            const std::uint16_t port = korvane_test::port_of(fd);
            const korvane_test::HeldAs held(OTHER, theirs, port);
            if (!held.bound() && theirs.address.find(':') != std::string::npos) {
                ::close(fd);
                GTEST_SKIP() << "no IPv6 loopback here";
            }
            ASSERT_TRUE(held.bound());
            for (const auto tables : BOTH_TABLES) {
                SCOPED_TRACE(static_cast<int>(tables));
                const platform::udp::Senders senders(tables);
                for (const auto& from : {Address::loopback_v4(port), Address::v4({127, 0, 0, 2}, port),
                                         Address::loopback_v6(port)})
                    EXPECT_EQ(found(senders.holders(from)), users({0, OTHER})) << from.text();
            }
            ::close(fd);
        }
    }
}

// The text tables as the kernel hands them out, one string a read: a heading, then a line a
// socket in slot order, each padded to 127 characters and a newline.
namespace text {

using platform::udp::text_tables::Walk;

struct Socket {
    unsigned slot;
    std::uint16_t port;
    uid_t uid;
};

std::string line(const Socket& s) {
    char out[160];
    std::snprintf(out, sizeof out,
                  "%5u: 0100007F:%04X 00000000:0000 07 00000000:00000000 00:00000000 00000000 %5u        0 %u 2 "
                  "0000000000000000 0",
                  s.slot, s.port, s.uid, 1000 + s.slot);
    std::string text(out);
    text.resize(127, ' ');
    return text + '\n';
}

std::string heading() {
    std::string text = "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode";
    text.resize(127, ' ');
    return text + '\n';
}

// A small page (four lines fill it), so a fixture shows where reads meet.
constexpr std::size_t PAGE = 640;

std::vector<Walk> walks(const std::vector<std::vector<Socket>>& reads) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < reads.size(); ++i) {
        std::string text = i == 0 ? heading() : "";
        for (const Socket& s : reads[i]) text += line(s);
        texts.push_back(text);
    }
    auto parsed = platform::udp::text_tables::walks_of(texts, platform::udp::text_tables::WHOLE_PAGE, PAGE);
    EXPECT_TRUE(parsed);
    return parsed.value_or(std::vector<Walk>{});
}

}  // namespace text

// Which readings of the text tables tell a port's owners: only those where a read showed the
// port's slot whole (lines of other slots, the table's start or its end on both sides), since a
// line can be skipped or repeated where two reads meet while sockets come and go.
// A socket that closes is told on its own port, from the time it closed on, over IPv4 and IPv6:
// a question about a time before its close says so (however soon after the close it is asked),
// one about a time after it does not, and another port knows nothing of it. A datagram is stamped
// with the time it came, before its sender could close.
TEST(UdpClosings, ASocketClosedOnAPortIsToldFromItsCloseOn) {
    using Since = platform::udp::Closings::Since;
    const auto closings = platform::udp::Closings::watch(std::chrono::minutes(1));
    if (!closings) GTEST_SKIP() << "the kernel does not tell of closed sockets here";
    const auto deadline = [] { return std::chrono::steady_clock::now() + std::chrono::minutes(1); };
    for (const auto& loopback : {Address::loopback_v4(0), Address::loopback_v6(0)}) {
        auto server = Socket::bind(loopback);
        if (!server) continue;  // no IPv6 loopback here
        auto sender = Socket::bind(loopback);
        ASSERT_TRUE(sender);
        const std::uint16_t port = sender->port();
        const std::vector<std::uint8_t> bytes{'/', 'x', 0, 0};
        ASSERT_TRUE(sender->send_to(bytes, server->local()));
        std::array<std::uint8_t, 64> buffer{};
        const auto got = server->receive(buffer);
        ASSERT_TRUE(got);
        EXPECT_LE(got->came, std::chrono::system_clock::now());
        EXPECT_GT(got->came, std::chrono::system_clock::now() - std::chrono::minutes(1));
        EXPECT_EQ(closings->since(port, got->came, deadline()), Since::none);
        sender = Socket::bind(loopback);  // the one that sent closes
        EXPECT_EQ(closings->since(port, got->came, deadline()), Since::closed);
        EXPECT_EQ(closings->since(port, std::chrono::system_clock::now(), deadline()), Since::none);
        EXPECT_EQ(closings->since(server->port(), got->came, deadline()), Since::none);
    }
}

TEST(UdpTextTables, APortIsToldOnlyWhenOneReadShowsItsSlotWhole) {
    constexpr std::uint16_t P = 0x2329;
    const std::vector<std::vector<text::Socket>> none = {{}};
    struct Case {
        const char* what;
        std::vector<std::vector<text::Socket>> v4, v6;
        std::optional<std::vector<uid_t>> owners;
    };
    const std::vector<Case> cases = {
        {"the whole table in one read", {{{3, 9, 0}, {5, P, 0}, {5, P, 7}, {8, 9, 0}}}, none, std::vector<uid_t>{0, 7}},
        {"the slot across two reads",
         {{{3, 9, 0}, {5, P, 0}}, {{5, P, 7}, {8, 9, 0}}},
         none,
         std::nullopt},
        {"the slot's last line skipped where the reads meet",
         {{{3, 9, 0}, {5, P, 0}}, {{8, 9, 0}, {9, 9, 0}}},
         none,
         std::nullopt},
        {"the slot whole in a later read",
         {{{1, 9, 0}, {2, 9, 0}}, {{3, 9, 0}, {5, P, 0}, {8, 9, 0}}},
         none,
         std::vector<uid_t>{0}},
        {"the slot last in a read the table's end cut short",
         {{{1, 9, 0}, {2, 9, 0}}, {{4, 9, 0}, {5, P, 7}}},
         none,
         std::vector<uid_t>{7}},
        {"the slot last in a full read",
         {{{1, 9, 0}, {2, 9, 0}}, {{3, 9, 0}, {4, 9, 0}, {5, P, 0}}},
         none,
         std::nullopt},
        {"the slot first in a read after the first",
         {{{1, 9, 0}, {2, 9, 0}}, {{5, P, 0}, {8, 9, 0}}},
         none,
         std::nullopt},
        {"no line names the port", {{{3, 9, 0}, {8, 9, 0}}}, none, std::vector<uid_t>{}},
        {"the port in IPv6 alone", {{{2, 9, 0}, {9, 9, 0}}}, {{{5, P, 7}}}, std::vector<uid_t>{7}},
        {"the port in IPv6, its slot across IPv4's reads",
         {{{2, 9, 0}, {5, 9, 0}}, {{5, 9, 0}, {9, 9, 0}}},
         {{{5, P, 7}}},
         std::nullopt},
        {"lines of the port in two slots", {{{3, P, 0}, {5, P, 7}}}, none, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto v4 = text::walks(c.v4), v6 = text::walks(c.v6);
        const auto holders = platform::udp::text_tables::holders_in(v4, v6, P);
        EXPECT_EQ(holders.transform(owners_of), c.owners);
    }
    // Text that is not the tables': no heading, or a read that ends inside a line.
    const std::string cut = text::line({1, 9, 0}).substr(0, 60);
    for (const auto& reads : {std::vector<std::string>{text::line({1, 9, 0})}, std::vector<std::string>{text::heading() + cut}})
        EXPECT_FALSE(platform::udp::text_tables::walks_of(reads, platform::udp::text_tables::WHOLE_PAGE, text::PAGE));
}

// A first read asked for less than a page ends its walk once that is filled, inside a line when
// the kernel cut it there; the next read begins with the line's rest, then its own walk.
TEST(UdpTextTables, AFirstReadAskedForLessHandsItsLastLinesRestToTheNext) {
    constexpr std::uint16_t P = 0x2329;
    using text::line;
    const std::string head = text::heading(), cut_line = line({3, 9, 0});
    const std::string one = head + cut_line.substr(0, 72), rest = cut_line.substr(72);
    const std::string slot = line({4, 9, 0}) + line({5, P, 0}) + line({5, P, 7}) + line({8, 9, 0});
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::size_t first;
        std::optional<std::vector<uid_t>> owners;  // nullopt: the reading cannot tell
        bool parses = true;
    };
    const std::vector<Case> cases = {
        {"the rest, then a walk that shows the slot whole", {one, rest + slot}, one.size(), std::vector<uid_t>{0, 7}},
        {"the rest alone in its read, then a walk that shows the slot whole", {one, rest, slot}, one.size(), std::vector<uid_t>{0, 7}},
        {"a first walk shorter than it asked for ends the table", {head + line({5, P, 7})}, 300, std::vector<uid_t>{7}},
        {"a first walk that filled what it asked for may go on", {head + line({5, P, 7})}, 256, std::nullopt},
        {"a read cut short of what it asked for", {one, rest + slot}, one.size() + 1, std::nullopt, false},
        {"a cut read with no read after it", {one}, one.size(), std::nullopt, false},
        {"a rest that never ends its line", {one, rest.substr(0, 10)}, one.size(), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto walks = platform::udp::text_tables::walks_of(c.reads, c.first, text::PAGE);
        ASSERT_EQ(walks.has_value(), c.parses);
        if (!walks) continue;
        const std::vector<platform::udp::text_tables::Walk> none{{{}, true, true}};
        EXPECT_EQ(platform::udp::text_tables::holders_in(*walks, none, P).transform(owners_of), c.owners);
    }
}

// On a table that stands still, reads meet at the same lines every time: a port whose slot one
// of them splits is still found, by readings whose reads meet elsewhere.
TEST(UdpSenders, APortWhoseSlotAPageSplitsIsFoundOnAStillTable) {
    // Enough ports of two sockets that the table runs over several pages. Each pair is bound to
    // two addresses without SO_REUSEADDR, so no socket made to share a port joins it; a port
    // chosen for one pair can still be one another pair holds on the other address, so each port
    // is expected to show every socket this test has on it.
    std::vector<int> sockets;
    std::map<std::uint16_t, int> mine;
    for (int i = 0; i < 60; ++i) {
        const int a = korvane_test::reuse_socket({"127.0.0.1", false}, 0);
        ASSERT_GE(a, 0);
        const std::uint16_t port = korvane_test::port_of(a);
        sockets.push_back(a);
        ++mine[port];
        if (const int b = korvane_test::reuse_socket({"127.0.0.2", false}, port); b >= 0) {
            sockets.push_back(b);
            ++mine[port];
        }
    }
    const platform::udp::Senders senders(platform::udp::Tables::text);
    for (const auto& [port, count] : mine)
        EXPECT_EQ(found(senders.holders(Address::loopback_v4(port))), users(std::vector<uid_t>(count, ::geteuid()))) << port;
    for (const int fd : sockets) ::close(fd);
}

// The text tables read while other sockets open and close all the time, as on a busy machine:
// every lookup still finds the port's two sockets, never an error, never one of them skipped.
TEST(UdpSenders, TextTablesHoldWhileOtherSocketsComeAndGo) {
    const int a = korvane_test::reuse_socket({"127.0.0.1"}, 0);
    ASSERT_GE(a, 0);
    const std::uint16_t port = korvane_test::port_of(a);
    const int b = korvane_test::reuse_socket({"0.0.0.0"}, port);
    ASSERT_GE(b, 0);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            std::vector<std::optional<Socket>> sockets;
            for (int i = 0; i < 64; ++i) sockets.emplace_back(Socket::bind(Address::loopback_v4(0)).value());
        }
    });
    const platform::udp::Senders senders(platform::udp::Tables::text);
    const uid_t me = ::geteuid();
    int wrong = 0;
    for (int i = 0; i < 300; ++i)
        if (found(senders.holders(Address::loopback_v4(port))) != users({me, me})) ++wrong;
    stop = true;
    churn.join();
    ::close(a);
    ::close(b);
    EXPECT_EQ(wrong, 0);
}

TEST(Thread, RaiseAndNameNeverFail) {
    std::thread([] {
        platform::thread::raise(platform::thread::Priority::Audio);
        platform::thread::set_name("a name longer than fifteen bytes");
        std::array<char, 32> name{};
        pthread_getname_np(pthread_self(), name.data(), name.size());
        EXPECT_STREQ(name.data(), "a name longer t");
    }).join();
}

}  // namespace
