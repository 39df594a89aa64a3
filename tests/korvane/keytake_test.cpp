// Keyboard takes: ending a recording into a take, and the take player on a clock the test moves
// by hand, into the player or out to a thru port.
#include <gtest/gtest.h>

#include <vector>

#include "feed_rig.hpp"
#include "korvane/keytake/finished_take.hpp"
#include "korvane/keytake/take_player.hpp"
#include "support/eventually.hpp"
#include "support/tasks.hpp"

namespace {

using namespace korvane::keytake;
using korvane::player::LiveEvent;
using korvane_core::midi::EventKind;
using korvane_test::eventually;
using korvane_test::FeedRig;
using korvane_test::settled_tasks;
using korvane_test::tasks;
using korvane_test::tasks_back_to;
using Timed = FinishedTake::Timed;

// Frames between the clock and the stamp: what is due at clock frame f is stamped f + 960.
constexpr std::uint64_t D = FeedRig::DELAY;

// Time 0 is the first note-on, and the length runs from there to the end frame. In the first case
// the note starts at 200 and the end is 1200, so the length is 1.0 s and the release at 700 lands
// at 0.5 s.
TEST(Finish, TimesFromTheFirstNoteOnAndReleasesWhatIsLeftDown) {
    constexpr double R = 1000.0;  // frames are milliseconds
    struct Case {
        const char* what;
        std::vector<Played> list;
        std::uint64_t end;
        std::vector<Timed> want;
        double want_length;
    };
    // In the second case the take runs from 1000 to 1500, so the release at 1600 is pulled back
    // from 0.6 s to 0.5 s. Notes still down are released in rising order, 60 then 62, and the
    // pedal after them; 67 gets no release because its note-on with velocity 0 already ended it.
    // The last two cases would be 0.02 s and less than nothing long, and both are raised to 0.05
    // s.
    const Case cases[] = {
        {"pedals before the first note come back at 0; other early events go",
         {{100, EventKind::Sustain(127)}, {150, EventKind::NoteOff(40)}, {180, EventKind::Soft(20)},
          {200, EventKind::NoteOn(60, 90)}, {700, EventKind::NoteOff(60)}, {900, EventKind::Soft(0)},
          {950, EventKind::Sustain(0)}},
         1200,
         {{0.0, EventKind::Sustain(127)}, {0.0, EventKind::Soft(20)}, {0.0, EventKind::NoteOn(60, 90)},
          {0.5, EventKind::NoteOff(60)}, {0.7, EventKind::Soft(0)}, {0.75, EventKind::Sustain(0)}},
         1.0},
        {"events after the end are capped at the length; open notes and pedals released there",
         {{1000, EventKind::NoteOn(64, 80)}, {1000, EventKind::NoteOn(60, 81)}, {1100, EventKind::Sostenuto(90)},
          {1200, EventKind::NoteOn(67, 82)}, {1300, EventKind::NoteOn(67, 0)}, {1600, EventKind::NoteOff(64)},
          {1700, EventKind::NoteOn(62, 83)}},
         1500,
         {{0.0, EventKind::NoteOn(64, 80)}, {0.0, EventKind::NoteOn(60, 81)}, {0.1, EventKind::Sostenuto(90)},
          {0.2, EventKind::NoteOn(67, 82)}, {0.3, EventKind::NoteOn(67, 0)}, {0.5, EventKind::NoteOff(64)},
          {0.5, EventKind::NoteOn(62, 83)}, {0.5, EventKind::NoteOff(60)}, {0.5, EventKind::NoteOff(62)},
          {0.5, EventKind::Sostenuto(0)}},
         0.5},
        {"a take is at least 0.05 s long",
         {{10, EventKind::NoteOn(60, 90)}, {20, EventKind::NoteOff(60)}},
         30,
         {{0.0, EventKind::NoteOn(60, 90)}, {0.01, EventKind::NoteOff(60)}},
         0.05},
        {"an end before the first note",
         {{10, EventKind::NoteOn(60, 90)}},
         5,
         {{0.0, EventKind::NoteOn(60, 90)}, {0.05, EventKind::NoteOff(60)}},
         0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto take = finish(c.list, c.end, R);
        ASSERT_TRUE(take);
        EXPECT_DOUBLE_EQ(take->length, c.want_length);
        ASSERT_EQ(take->events.size(), c.want.size());
        for (std::size_t i = 0; i < c.want.size(); ++i) {
            // Times are frames divided by the rate, so they are compared with a tolerance; the
            // events themselves have to match exactly.
            EXPECT_NEAR(take->events[i].time, c.want[i].time, 1e-12) << i;
            EXPECT_EQ(take->events[i].kind, c.want[i].kind) << i;
        }
    }
    // Without a note-on there is no time 0, so a list of pedals and releases gives no take, just
    // as an empty one does.
    EXPECT_FALSE(finish({{5, EventKind::Sustain(127)}, {6, EventKind::NoteOff(60)}}, 100, R));
    EXPECT_FALSE(finish({}, 100, R));
}

// Keeps each message as its own byte vector instead of sending it anywhere.
struct KeptPort final : korvane::midiout::Port {
    // Shared, so that a test can hold on to the list after the port itself has been moved into the
    // thru port.
    std::shared_ptr<std::vector<std::vector<std::uint8_t>>> sent =
        std::make_shared<std::vector<std::vector<std::uint8_t>>>();
    void send_raw(std::span<const std::uint8_t> bytes) override { sent->emplace_back(bytes.begin(), bytes.end()); }
};

// Runs the take player on the hand-moved clock and checks that each test leaves no thread behind.
// The handle that play returns is a local of the test body, so it is destroyed before TearDown
// counts the threads.
class TakePlayer : public testing::Test {
protected:
    void SetUp() override { before_ = settled_tasks(); }
    void TearDown() override {
        EXPECT_TRUE(tasks_back_to(before_)) << "a thread is left running";
    }

    // The controls are shared with the playing thread, so a test sets loop or channel before this
    // call when they must hold from the first event.
    Playing start(FinishedTake take, std::shared_ptr<korvane::player::ThruPort> thru = nullptr) {
        return play(rig.feed, std::move(thru), std::make_shared<const FinishedTake>(std::move(take)), controls);
    }
    // The thread notices a moved clock or a stop in its own time, so the flag is waited for rather
    // than read once.
    bool done() { return eventually([&] { return controls->done.load(); }); }

    FeedRig rig;
    std::shared_ptr<TakeControls> controls = std::make_shared<TakeControls>();

private:
    std::size_t before_ = 0;
};

TEST_F(TakePlayer, PlaysOncePrecisely) {
    rig.at(3000);
    // The take begins at the clock's frame when it is started, here 3000, plus the delay: 3960.
    const std::uint64_t s = 3000 + D;
    auto playing = start({{{0.0, EventKind::NoteOn(60, 90)}, {0.5, EventKind::NoteOff(60)}}, 1.0});
    EXPECT_EQ(rig.receive(1), (std::vector<LiveEvent>{{s, 0, EventKind::NoteOn(60, 90)}}));
    rig.at(3000 + 24000);
    EXPECT_EQ(rig.receive(1), (std::vector<LiveEvent>{{s + 24000, 0, EventKind::NoteOff(60)}}));
    // The take lasts its full length of 48000 frames, not just until its last event at 24000, so
    // one frame earlier it is still playing.
    rig.at(3000 + 48000 - 1);
    EXPECT_FALSE(controls->done.load());
    rig.at(3000 + 48000);
    ASSERT_TRUE(done());
    EXPECT_TRUE(rig.sent().empty());
}

TEST_F(TakePlayer, EachLoopBeginsExactlyOneTakeLengthAfterThePrevious) {
    controls->loop = true;
    // 1.0001 s is 48004.8 frames: the stride rounds to 48005.
    auto playing = start({{{0.0, EventKind::NoteOn(60, 90)}, {0.5, EventKind::NoteOff(60)}}, 1.0001});
    const std::uint64_t s = D;
    EXPECT_EQ(rig.receive(1), (std::vector<LiveEvent>{{s, 0, EventKind::NoteOn(60, 90)}}));
    // The clock jumps past the note-off straight to the next pass, yet each event keeps the stamp
    // of its own due frame.
    rig.at(48005);
    EXPECT_EQ(rig.receive(2), (std::vector<LiveEvent>{{s + 24000, 0, EventKind::NoteOff(60)},
                                                      {s + 48005, 0, EventKind::NoteOn(60, 90)}}));
    // Stopped while the note sounds: it is released at once.
    rig.at(50000);
    controls->stop = true;
    ASSERT_TRUE(done());
    // The release is stamped at the stopping frame, 50960, and not at the second pass's own
    // note-off, which was due at 72965.
    EXPECT_EQ(rig.sent(), (std::vector<LiveEvent>{{50000 + D, 0, EventKind::NoteOff(60)}}));
}

TEST_F(TakePlayer, StoppingInAHeldChordReleasesItInRisingOrderAndLiftsThePedal) {
    auto playing = start({{{0.0, EventKind::Sustain(127)},
                           {0.0, EventKind::NoteOn(67, 90)},
                           {0.0, EventKind::NoteOn(60, 91)},
                           {0.0, EventKind::NoteOn(64, 92)},
                           {2.0, EventKind::NoteOff(60)}},
                          3.0});
    // Waits until the whole chord is out before stopping, so that there is something held to
    // release.
    ASSERT_EQ(rig.receive(4).size(), 4u);
    rig.at(12345);
    controls->stop = true;
    ASSERT_TRUE(done());
    const std::uint64_t t = 12345 + D;
    // The releases share one stamp, so their order in the list is what counts: notes by pitch,
    // although 67 was struck first, then the pedal. The take's own note-off at 2 s is never
    // reached.
    EXPECT_EQ(rig.sent(), (std::vector<LiveEvent>{{t, 0, EventKind::NoteOff(60)},
                                                  {t, 0, EventKind::NoteOff(64)},
                                                  {t, 0, EventKind::NoteOff(67)},
                                                  {t, 0, EventKind::Sustain(0)}}));
}

TEST_F(TakePlayer, AThruPortTakesTheTakeOnThePlayingChannelEvenWithThePassFlagClear) {
    auto thru = std::make_shared<korvane::player::ThruPort>();
    auto port = std::make_unique<KeptPort>();
    const auto sent = port->sent;
    thru->port = std::move(port);
    thru->pass = false;
    // Channels count from 0 and fill the low four bits of the status byte, so a note-on goes out
    // as 0x92 and a controller as 0xB2.
    controls->channel = 2;
    auto playing = start({{{0.0, EventKind::Sostenuto(30)},
                           {0.0, EventKind::NoteOn(60, 90)},
                           {0.0, EventKind::Bend(60, 100)},
                           {0.0, EventKind::Soft(10)},
                           {0.0, EventKind::Sustain(127)},
                           {0.0, EventKind::NoteOn(62, 0)},
                           {0.5, EventKind::NoteOff(60)}},
                          0.5},
                         thru);
    rig.at(24000);
    ASSERT_TRUE(done());
    using Bytes = std::vector<std::uint8_t>;
    // The playing handle is still alive here, so the port's list is read under the lock.
    std::lock_guard lock(thru->lock);
    // The bend has no message here, and the note-on with velocity 0 goes out as it is without
    // counting as held. The pedals are lifted by rising controller number, 64, 66, 67, whatever
    // order they were pressed in.
    EXPECT_EQ(*sent, (std::vector<Bytes>{{0xB2, 66, 30},
                                         {0x92, 60, 90},
                                         {0xB2, 67, 10},
                                         {0xB2, 64, 127},
                                         {0x92, 62, 0},
                                         {0x82, 60, 0},
                                         // What the take left down is released on the port too.
                                         {0xB2, 64, 0},
                                         {0xB2, 66, 0},
                                         {0xB2, 67, 0}}));
    // With a thru port given, nothing of the take reaches the player's feed.
    EXPECT_TRUE(rig.sent().empty());
}

TEST_F(TakePlayer, ChangingThePlayingChannelMovesTheFollowingEvents) {
    auto playing = start({{{0.0, EventKind::NoteOn(60, 90)}, {0.5, EventKind::NoteOff(60)}}, 1.0});
    // The note-on is received before the channel changes; otherwise the thread could already pick
    // up 9 for it.
    EXPECT_EQ(rig.receive(1).at(0).channel, 0);
    controls->channel = 9;
    rig.at(24000);
    // The channel is looked up as each event is sent, so this release goes to 9 although its note
    // began on 0.
    EXPECT_EQ(rig.receive(1), (std::vector<LiveEvent>{{D + 24000, 9, EventKind::NoteOff(60)}}));
}

TEST_F(TakePlayer, AnEmptyTakeLoopsInSilenceUntilStopped) {
    controls->loop = true;
    auto playing = start({{}, 0.05});
    // 0.05 s is 2400 frames, so each step is one take length and the clock covers twenty of them.
    for (std::uint64_t f = 0; f <= 48000; f += 2400) rig.at(f);
    // Several passes have gone by; the player waits for the clock, never ending by itself.
    EXPECT_FALSE(controls->done.load());
    controls->stop = true;
    ASSERT_TRUE(done());
    EXPECT_TRUE(rig.sent().empty());
}

TEST_F(TakePlayer, DroppingTheHandleStopsAndJoinsTheThread) {
    const std::size_t before = settled_tasks();
    {
        auto playing = start({{{0.0, EventKind::NoteOn(60, 90)}}, 10.0});
        // Playing costs exactly one thread, which the handle owns.
        EXPECT_EQ(tasks(), before + 1);
        EXPECT_EQ(rig.receive(1).size(), 1u);
    }
    EXPECT_TRUE(tasks_back_to(before)) << tasks() << " threads, " << before << " before";
    EXPECT_TRUE(controls->done.load());
    // Dropping the handle releases the held note just as a stop does, stamped D because the clock
    // never left 0.
    EXPECT_EQ(rig.sent(), (std::vector<LiveEvent>{{D, 0, EventKind::NoteOff(60)}}));
}

}  // namespace
