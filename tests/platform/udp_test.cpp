#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.hpp"
#include "platform/udp.hpp"
#include "platform/udp_sender.hpp"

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

// What a lookup found, in words a failure shows: "user N", "gone" or the error.
std::string found(const std::expected<std::optional<uid_t>, platform::udp::Error>& owner) {
    if (!owner) return "error: " + owner.error().text;
    return *owner ? "user " + std::to_string(**owner) : "gone";
}
std::string user(uid_t uid) { return "user " + std::to_string(uid); }

constexpr std::array<platform::udp::Tables, 2> BOTH_TABLES{platform::udp::Tables::diagnostics,
                                                          platform::udp::Tables::text};

// The owner of the socket a datagram would come from, read both ways: this process's own user for
// its sockets (one bound to 127.0.0.1, one to every address), nothing once the socket is closed.
TEST(UdpSenders, OwnSocketsAndClosedOnes) {
    auto server = Socket::bind(Address::loopback_v4(0));
    ASSERT_TRUE(server);
    for (const auto tables : BOTH_TABLES) {
        SCOPED_TRACE(static_cast<int>(tables));
        const platform::udp::Senders senders(server->local(), tables);
        for (const auto bound : {Address::loopback_v4(0), Address::v4({0, 0, 0, 0}, 0)}) {
            std::optional<Socket> sender(Socket::bind(bound).value());
            const auto from = Address::loopback_v4(sender->port());
            EXPECT_EQ(found(senders.owner(from)), user(::geteuid()));
            sender.reset();
            EXPECT_EQ(found(senders.owner(from)), "gone");
        }
        // An IPv6 sender never reaches an IPv4 server.
        EXPECT_FALSE(senders.owner(Address::loopback_v6(server->port())));
    }
    // The diagnostics query where the kernel answers it, else the text: either finds our own.
    const auto chosen = platform::udp::Senders::of(server->local());
    EXPECT_EQ(found(chosen.owner(server->local())), user(::geteuid()));
}

// A socket that a child made after taking another user id (one with no account) is that user's,
// both ways. Needs root to take the id.
TEST(UdpSenders, AnotherUsersSocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can make a socket of another user";
    constexpr uid_t OTHER = 4'242'424;
    auto server = Socket::bind(Address::loopback_v4(0));
    ASSERT_TRUE(server);
    int told[2], done[2];
    ASSERT_EQ(::pipe(told), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::uint16_t port = 0;
        if (::setresgid(OTHER, OTHER, OTHER) == 0 && ::setresuid(OTHER, OTHER, OTHER) == 0) {
            if (auto socket = Socket::bind(Address::loopback_v4(0))) {
                port = socket->port();
                (void)!::write(told[1], &port, sizeof port);
                char byte = 0;
                (void)!::read(done[0], &byte, 1);
                ::_exit(0);
            }
        }
        (void)!::write(told[1], &port, sizeof port);
        ::_exit(1);
    }
    std::uint16_t port = 0;
    ASSERT_EQ(::read(told[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    for (const auto tables : BOTH_TABLES) {
        SCOPED_TRACE(static_cast<int>(tables));
        EXPECT_NE(port, 0);
        EXPECT_EQ(found(platform::udp::Senders(server->local(), tables).owner(Address::loopback_v4(port))), user(OTHER));
    }
    (void)!::write(done[1], "x", 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {told[0], told[1], done[0], done[1]}) ::close(fd);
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
