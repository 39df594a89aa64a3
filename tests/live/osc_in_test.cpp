#include <fmt/format.h>
#include <gtest/gtest.h>

#include "korvane/product/product.hpp"
#include "platform/udp.hpp"
#include "playing_fixture.hpp"

namespace {

using korvane_live_test::Playing;
using namespace std::chrono_literals;

std::string product() { return std::string(korvane::product::current().name); }

// A port of the loopback address that this test holds, as another program would.
platform::udp::Socket held_port() {
    auto socket = platform::udp::Socket::bind(platform::udp::Address::loopback_v4(0));
    EXPECT_TRUE(socket);
    return std::move(*socket);
}

TEST(OscIn, ABusyPortIsTakenOnceItIsFree) {
    Playing p({}, {}, false);
    auto other = std::make_optional(held_port());
    const std::uint16_t port = other->port();
    p.app->osc_port = port;
    p.app->listen_osc();
    EXPECT_FALSE(p.app->osc_in);
    const std::string off = fmt::format(
        "OSC is off: port {} is in use by another program. {} takes the port as soon as it is free.", port, product());
    EXPECT_EQ(p.app->status, off);

    // The failure holds the line for a while whatever is said meanwhile, which shows after it.
    p.app->status = "Opened song.mid. Click Play (or press Space) to hear it.";
    p.app->tick();
    EXPECT_EQ(p.app->status, off);
    p.app->status_drawn(p.app->status);
    p.world.clock += korvane::live::NOTICE_HOLD;
    p.app->tick();
    EXPECT_EQ(p.app->status, "Opened song.mid. Click Play (or press Space) to hear it.");

    // The retry is silent while the port stays busy, and waits a second between tries.
    p.app->status.clear();
    p.world.clock += 1s;
    p.app->tick();
    EXPECT_FALSE(p.app->osc_in);
    EXPECT_EQ(p.app->status, "");
    other.reset();
    p.world.clock += 999ms;
    p.app->tick();
    EXPECT_FALSE(p.app->osc_in);
    p.world.clock += 1ms;
    p.app->tick();
    ASSERT_TRUE(p.app->osc_in);
    EXPECT_EQ(p.app->osc_in->port(), port);
    EXPECT_EQ(p.app->status, fmt::format("OSC is listening on port {}, where Tessaly plays.", port));

    // Listening again frees the port first, so the same port binds at once.
    p.app->listen_osc();
    ASSERT_TRUE(p.app->osc_in);
    EXPECT_FALSE(p.app->osc_retry_at);
}

TEST(OscIn, PortZeroAndTheHostListenToNothing) {
    for (bool host : {false, true}) {
        Playing p({}, {}, host);
        p.app->osc_port = host ? 9313 : 0;
        p.app->listen_osc();
        EXPECT_FALSE(p.app->osc_in);
        EXPECT_FALSE(p.app->osc_retry_at);
        EXPECT_EQ(p.app->status, "");
    }
}

TEST(OscIn, TheOscActionListensOrSaysItKeepsTrying) {
    Playing p({}, {}, false);
    auto other = held_port();
    p.app->osc_port = other.port();
    p.app->osc_now();
    EXPECT_EQ(p.app->status,
              fmt::format("OSC is off: port {} is in use by another program. {} keeps trying, once a second.", other.port(),
                          product()));
    EXPECT_TRUE(p.app->osc_retry_at);

    auto free = held_port();
    const auto port = free.port();
    { auto gone = std::move(free); }
    p.app->osc_port = port;
    p.app->osc_now();
    ASSERT_TRUE(p.app->osc_in);
    EXPECT_EQ(p.app->status, fmt::format("OSC is listening on port {}, where Tessaly plays.", port));
    p.app->status.clear();
    p.app->osc_now();  // only says it again
    EXPECT_EQ(p.app->status, fmt::format("OSC is listening on port {}, where Tessaly plays.", port));
}

}  // namespace
