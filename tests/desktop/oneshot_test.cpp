/*
 * Pins down the contract of the one-value channel between a sender and a receiver. The receiver
 * sees Waiting, the value or Gone, and send tells by its result whether the value could still be
 * delivered. The shared_ptr cases check that an undelivered value is freed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "korvane/chan/oneshot.hpp"

namespace {

using korvane::chan::Gone;
using korvane::chan::Waiting;

TEST(Oneshot, TellsWaitingThenTheValueOnceThenGone) {
    auto [tx, rx] = korvane::chan::oneshot<std::string>();
    EXPECT_TRUE(std::holds_alternative<Waiting>(rx.try_receive()));
    EXPECT_TRUE(tx.send("chosen.mid"));
    auto got = rx.try_receive();
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    EXPECT_EQ(std::get<std::string>(got), "chosen.mid");
    EXPECT_TRUE(std::holds_alternative<Gone>(rx.try_receive()));
    // The first answer was already taken, so send reports false instead of storing another.
    EXPECT_FALSE(tx.send("again")) << "a second answer has nowhere to go";
}

TEST(Oneshot, ASenderDroppedWithoutAnAnswerIsGone) {
    auto [tx, rx] = korvane::chan::oneshot<int>();
    { auto dropped = std::move(tx); }
    EXPECT_TRUE(std::holds_alternative<Gone>(rx.try_receive()));
}

TEST(Oneshot, AnAnswerForAReceiverDroppedFirstIsRefusedAndFreed) {
    auto owned = std::make_shared<int>(7);
    // The weak_ptr watches the value without keeping it alive, so expired() tells whether the
    // channel let go of it.
    std::weak_ptr<int> watch = owned;
    auto [tx, rx] = korvane::chan::oneshot<std::shared_ptr<int>>();
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send(std::move(owned)));
    EXPECT_TRUE(watch.expired());

    // An answer sent and never read goes with the last end.
    auto [tx2, rx2] = korvane::chan::oneshot<std::shared_ptr<int>>();
    auto kept = std::make_shared<int>(8);
    watch = kept;
    EXPECT_TRUE(tx2.send(std::move(kept)));
    { auto dropped = std::move(rx2); }
    EXPECT_TRUE(watch.expired());
}

TEST(Oneshot, WaitReturnsWhatAnotherThreadSendsOrThatItWentAway) {
    auto [tx, rx] = korvane::chan::oneshot<int>();
    std::thread worker([tx = std::move(tx)]() mutable { tx.send(42); });
    auto got = rx.wait();
    worker.join();
    ASSERT_TRUE(std::holds_alternative<int>(got));
    EXPECT_EQ(std::get<int>(got), 42);

    auto [tx2, rx2] = korvane::chan::oneshot<int>();
    // The thread does nothing but own the sender, which goes away with the lambda; wait must then
    // return instead of blocking for good.
    std::thread quitter([tx2 = std::move(tx2)] {});
    EXPECT_TRUE(std::holds_alternative<Gone>(rx2.wait()));
    quitter.join();
}

}  // namespace
