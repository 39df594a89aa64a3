#include <array>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/thread.hpp"
#include "platform/udp.hpp"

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
