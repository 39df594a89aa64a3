// The process's sounds, each made once and shared by the engines that play it, kept a grace
// time after the last one lets go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "piano_engine/stream/synth/sound/sound_share.hpp"
#include "support/eventually.hpp"

using namespace std::chrono_literals;
using piano_engine::stream::synth::Sound;
using piano_engine::stream::synth::SoundShare;

namespace {

// A sound told apart by its rate, counting how often it was made.
struct Maker {
    std::atomic<int> made{0};
    std::function<Sound()> of(double rate) {
        return [this, rate] {
            made.fetch_add(1);
            Sound s;
            s.strikes.rate = rate;
            return s;
        };
    }
};

// Long enough that no sound goes while a case looks at it; the cases that wait for a sound to go
// use a share of their own with a short grace.
constexpr SoundShare::Keeping LONG{std::chrono::hours(1), 2};

}  // namespace

TEST(SoundShare, ASoundIsMadeOnceForEveryEngineAndKeptAfterTheLastLetsGo) {
    SoundShare share(LONG);
    Maker maker;
    auto first = share.sound("a", maker.of(1));
    auto second = share.sound("a", maker.of(2));
    EXPECT_EQ(first, second) << "the engines of one sound read one record";
    EXPECT_EQ(maker.made.load(), 1);
    EXPECT_EQ(share.waiting(), 0u);
    auto other = share.sound("b", maker.of(3));
    EXPECT_EQ(other->strikes.rate, 3);
    EXPECT_EQ(maker.made.load(), 2);

    first.reset();
    EXPECT_EQ(share.waiting(), 0u) << "one engine still plays it";
    second.reset();
    EXPECT_EQ(share.waiting(), 1u);
    EXPECT_EQ(share.held(), 2u);
    // Switched back to within its grace: the same record, not made again.
    const Sound* kept = share.sound("a", maker.of(4)).get();
    EXPECT_EQ(kept->strikes.rate, 1);
    EXPECT_EQ(maker.made.load(), 2);
}

TEST(SoundShare, ThreadsAskingForASoundBeingMadeWaitForIt) {
    SoundShare share(LONG);
    std::atomic<int> made{0};
    std::latch asked(4);
    std::vector<std::shared_ptr<const Sound>> got(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                asked.count_down();
                got[t] = share.sound("slow", [&] {
                    // The others ask while this one makes it.
                    asked.wait();
                    std::this_thread::sleep_for(20ms);
                    made.fetch_add(1);
                    return Sound{};
                });
            });
    }
    EXPECT_EQ(made.load(), 1);
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
}

TEST(SoundShare, AFailedMakingLeavesTheKeyFree) {
    SoundShare share(LONG);
    Maker maker;
    EXPECT_THROW((void)share.sound("a", [] () -> Sound { throw std::runtime_error("no memory"); }), std::runtime_error);
    EXPECT_EQ(share.held(), 0u);
    EXPECT_EQ(share.sound("a", maker.of(5))->strikes.rate, 5);
}

TEST(SoundShare, PastTheirNumberTheOldestWaitingSoundsGoFirst) {
    SoundShare share(LONG);
    Maker maker;
    for (const char* key : {"a", "b", "c"}) (void)share.sound(key, maker.of(1));
    EXPECT_EQ(share.held(), 2u);
    EXPECT_EQ(share.waiting(), 2u);
    for (const char* key : {"c", "b", "a"}) (void)share.sound(key, maker.of(1));
    EXPECT_EQ(maker.made.load(), 4) << "only the first was made again";
}

TEST(SoundShare, AWaitingSoundGoesOnceItsGraceHasRunOut) {
    SoundShare share({50ms, 4});
    Maker maker;
    auto played = share.sound("played", maker.of(1));
    (void)share.sound("let go", maker.of(1));
    EXPECT_TRUE(korvane_test::eventually([&] { return share.held() == 1; })) << "let go on the share's own thread";
    EXPECT_EQ(share.sound("played", maker.of(1)), played) << "a sound an engine plays is never let go";
    EXPECT_EQ(maker.made.load(), 2);
}

TEST(SoundShare, PastTheirBytesTheOldestWaitingSoundsGoAndANewSoundMakesRoomFirst) {
    SoundShare share({std::chrono::hours(1), 10, 100});
    const auto of = [](std::size_t bytes, std::function<void()> while_made = {}) {
        return std::function<Sound()>([=] {
            if (while_made) while_made();
            Sound s;
            s.bytes = bytes;
            return s;
        });
    };
    for (const char* key : {"a", "b", "c"}) (void)share.sound(key, of(40));
    EXPECT_EQ(share.waiting(), 2u) << "120 bytes do not fit in 100: the oldest went";
    // The next sound made (as large as the largest, 40) leaves room for itself: of those waiting,
    // only the newest stays, and it is let go before the new one is made, not after.
    std::size_t waiting_while_made = 99;
    auto d = share.sound("d", of(40, [&] { waiting_while_made = share.waiting(); }));
    EXPECT_EQ(waiting_while_made, 1u);
    Maker maker;
    (void)share.sound("c", maker.of(1));
    EXPECT_EQ(maker.made.load(), 0) << "the newest waiting sound was kept";
    (void)share.sound("b", maker.of(1));
    EXPECT_EQ(maker.made.load(), 1);
}

