/*
 * Checks the channel that carries events and commands to a receiver which polls for them. Several
 * threads may send through copies of one sender, and the tests cover order within each producer,
 * what sending returns after the receiver is destroyed, and commands passed through whole.
 */
#include <array>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/chan/channel.hpp"
#include "korvane/player/cmd.hpp"

namespace {

using korvane::chan::channel;

TEST(Channel, KeepsEachProducersOrderWithFourProducers) {
    auto [tx, rx] = channel<std::uint64_t>();
    constexpr std::uint64_t PER = 200'000;
    std::vector<std::thread> producers;
    for (std::uint64_t p = 0; p < 4; ++p) {
        producers.emplace_back([p, sender = tx] {
            // The high 32 bits name the producer and the low 32 its count, so item 5 of producer 2
            // travels as 0x200000005.
            for (std::uint64_t i = 0; i < PER; ++i) EXPECT_TRUE(sender.send(p << 32 | i));
        });
    }
    std::array<std::uint64_t, 4> next{};
    std::uint64_t received = 0;
    bool in_order = true;
    while (received < 4 * PER) {
        if (auto item = rx.try_receive()) {
            const auto p = *item >> 32;
            // A lost, repeated or swapped item makes the count differ from the one due next; order
            // between producers is left open.
            in_order = in_order && (*item & 0xFFFFFFFF) == next[p];
            ++next[p];
            ++received;
        }
    }
    for (auto& t : producers) t.join();
    EXPECT_TRUE(in_order);
    EXPECT_FALSE(rx.try_receive().has_value());
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = channel<int>();
    EXPECT_TRUE(tx.send(1));
    {
        // Moving the receiver into this scope destroys it at the closing brace, after the item
        // already queued has been read.
        auto gone = std::move(rx);
        EXPECT_EQ(gone.try_receive(), 1);
    }
    EXPECT_FALSE(tx.send(2));
    // A moved-from receiver is closed: it gives nothing.
    EXPECT_FALSE(rx.try_receive().has_value());
}

TEST(Channel, CarriesCommandsThatOwnThings) {
    auto [tx, rx] = channel<korvane::player::Cmd>();
    int ran = 0;
    EXPECT_TRUE(tx.send({korvane::player::Cmd::Layers{[&ran](korvane_core::stream::layers::LayerMix&) { ++ran; }}}));
    EXPECT_TRUE(tx.send({korvane::player::Cmd::Record{8.0, true}}));
    korvane::player::Cmd cmd;
    ASSERT_TRUE(rx.try_receive_into(cmd));
    ASSERT_TRUE(std::holds_alternative<korvane::player::Cmd::Layers>(cmd.what));
    // The same variable is filled again, so the second command has to replace the first one's
    // alternative.
    ASSERT_TRUE(rx.try_receive_into(cmd));
    const auto* record = std::get_if<korvane::player::Cmd::Record>(&cmd.what);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->fade_after, 8.0);
    EXPECT_TRUE(record->on);
    EXPECT_FALSE(rx.try_receive_into(cmd));
}

}  // namespace
