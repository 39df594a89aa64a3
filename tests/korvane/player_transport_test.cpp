// The MIDI file transport, the tool's file feeder and the MIDI output follower's position
// source, on a clock the test moves by hand so that every stamp is exact.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "feed_rig.hpp"
#include "korvane/player/follow_source.hpp"
#include "korvane/player/play_file.hpp"
#include "korvane/player/transport.hpp"
#include "korvane/touch/touch.hpp"
#include "support/eventually.hpp"
#include "support/tasks.hpp"

namespace {

using namespace korvane::player;
using korvane_core::midi::Event;
using korvane_core::midi::EventKind;
using korvane_test::eventually;
using korvane_test::FeedRig;
using korvane_test::settled_tasks;
using korvane_test::tasks;
using korvane_test::tasks_back_to;

// Every stamp expected below is the hand-set clock plus this delay, plus the distance from the
// file's place to the event. An event therefore leaves once the clock comes within D frames of its
// stamp.
constexpr std::uint64_t D = FeedRig::DELAY;

// Rounds to the nearest frame because decimals such as 61.2 have no exact binary form. Truncating
// a product that lands just under a whole number would give an expectation one frame early.
std::uint64_t frames(double seconds) { return static_cast<std::uint64_t>(std::llround(seconds * FeedRig::RATE)); }

// Wraps each test in a count of the process's threads, so a transport or feeder thread that
// outlives its test fails that test instead of disturbing a later one.
class TransportTest : public testing::Test {
protected:
    // The rig is a member and so is built before this runs, which puts its threads, if it has
    // them, in the count taken here.
    void SetUp() override { before_ = settled_tasks(); }
    // Runs after the test body's locals are gone but before the rig is destroyed. A Transport
    // declared in the body has already been dropped, so its thread must end without help from the
    // rig's teardown.
    void TearDown() override {
        EXPECT_TRUE(tasks_back_to(before_)) << "a thread is left running";
    }

    FeedRig rig;

private:
    std::size_t before_ = 0;
};

TEST_F(TransportTest, SeekSendsAPanicThenThePedalsAtTheNewOriginThenTheNotesFromTheTarget) {
    const std::vector<Event> file = {
        {EventKind::Soft(40), 50.0, 3},       {EventKind::Sostenuto(100), 55.0, 1}, {EventKind::Sustain(127), 60.0, 3},
        {EventKind::NoteOn(60, 90), 61.0, 3}, {EventKind::NoteOn(64, 91), 61.2, 3}, {EventKind::NoteOn(67, 92), 61.5, 3},
    };
    // The clock still stands at 0 here, so the origin, the stamp that belongs to second 0 of the
    // file, is exactly D.
    auto transport = Transport::start(rig.feed, file);
    EXPECT_EQ(transport.origin(), static_cast<std::int64_t>(D));
    EXPECT_DOUBLE_EQ(transport.length(), 61.5);
    EXPECT_EQ(transport.flag(), 1);

    const std::uint64_t f = 100000;
    rig.at(f);
    transport.seek(61.2);
    ASSERT_TRUE(rig.panicked());
    // The pedals held at 61.2 s, channel by channel, at the new origin; the note at the target
    // is due at once; the one before it is never sent.
    const std::uint64_t now = f + D;
    // The order is by channel and not by file time: channel 1 comes first. Within channel 3 the
    // sustain pedal goes before the soft pedal, although the file presses the soft one ten seconds
    // earlier.
    EXPECT_EQ(rig.receive(4), (std::vector<LiveEvent>{{now, 1, EventKind::Sostenuto(100)},
                                                      {now, 3, EventKind::Sustain(127)},
                                                      {now, 3, EventKind::Soft(40)},
                                                      {now, 3, EventKind::NoteOn(64, 91)}}));
    // The origin moves so that origin plus the target's frame equals now: 61.2 s is 2937600
    // frames, which gives 100000 + D - 2937600. Receiving the notes is enough to know that the
    // seek is finished, so neither this check nor the next one waits.
    EXPECT_EQ(transport.origin(), static_cast<std::int64_t>(now) - static_cast<std::int64_t>(frames(61.2)));
    EXPECT_FALSE(transport.seek_pending());
    // The last note lies 0.3 s, or 14400 frames, after the target. Moving the clock by just that
    // much brings its stamp within D frames, so it is sent now.
    rig.at(f + frames(0.3));
    EXPECT_EQ(rig.receive(1), (std::vector<LiveEvent>{{now + frames(0.3), 3, EventKind::NoteOn(67, 92)}}));
}

TEST_F(TransportTest, AFarSeekSoonAfterTheStartGivesANegativeOriginAndExactStamps) {
    auto transport = Transport::start(rig.feed, {{EventKind::NoteOn(60, 90), 30.5, 0}, {EventKind::NoteOff(60), 40.0, 0}});
    rig.at(1000);
    transport.seek(30.0);
    ASSERT_TRUE(rig.panicked());
    // The panic goes out before the seek is marked as done, so seeing the panic is not enough to
    // read the new origin; this waits for the pending mark to clear.
    ASSERT_TRUE(eventually([&] { return !transport.seek_pending(); }));
    // 30 s is 1440000 frames, far more than the 1000 frames the clock has run. The origin falls
    // below zero, so it has to be a signed number.
    EXPECT_EQ(transport.origin(), 1000 + std::int64_t{D} - 1440000);
    EXPECT_DOUBLE_EQ(transport.position(), 30.0);
    // The note at 30.5 s is 24000 frames past the target. Its stamp is the negative origin plus
    // 1464000, which comes to 1000 + D + 24000.
    rig.at(1000 + 24000);
    EXPECT_EQ(rig.receive(1), (std::vector<LiveEvent>{{1000 + D + 24000, 0, EventKind::NoteOn(60, 90)}}));
}

TEST_F(TransportTest, ASecondSeekMadeWhileTheFirstIsCarriedOutWins) {
    auto transport = Transport::start(rig.feed, {{EventKind::NoteOn(50, 90), 10.0, 0},
                                                 {EventKind::NoteOn(60, 90), 20.0, 0},
                                                 {EventKind::NoteOn(62, 90), 20.5, 0}});
    rig.at(5000);
    transport.seek(10.0);
    ASSERT_TRUE(rig.panicked());
    transport.seek(20.0);
    // A cleared pending mark alone could not tell which seek was carried out, so the last target
    // must also be the second one, 960000 frames.
    ASSERT_TRUE(eventually([&] { return !transport.seek_pending() && transport.last_seek_target() == frames(20.0); }));
    // The clock has stood at 5000 throughout, so this origin is the same however late the thread
    // gets to the second seek.
    const std::int64_t origin = 5000 + std::int64_t{D} - std::int64_t(frames(20.0));
    EXPECT_EQ(transport.origin(), origin);
    rig.at(5000 + frames(0.5));
    // The first target may have played its note before the second seek's panic; what follows
    // the second target is exact.
    auto got = rig.receive(3);
    while (!got.empty() && got.front().kind == EventKind::NoteOn(50, 90)) got.erase(got.begin());
    EXPECT_EQ(got, (std::vector<LiveEvent>{{5000 + D, 0, EventKind::NoteOn(60, 90)},
                                           {5000 + D + frames(0.5), 0, EventKind::NoteOn(62, 90)}}));
}

TEST_F(TransportTest, PositionNeverFallsBelowAFreshSeekTargetAndHoldsAfterAStop) {
    auto transport = Transport::start(rig.feed, {{EventKind::NoteOn(60, 90), 100.0, 0}});
    rig.at(2000);
    transport.seek(10.0);
    // Read straight after the call, whether or not the thread has acted: a pending seek already
    // reports its target.
    EXPECT_DOUBLE_EQ(transport.position(), 10.0);
    ASSERT_TRUE(rig.panicked());
    ASSERT_TRUE(eventually([&] { return !transport.seek_pending(); }));
    // Until the clock has caught up with the delay the file is still before its target.
    EXPECT_DOUBLE_EQ(transport.position(), 10.0);
    // One frame short of the target: the clock minus the origin gives 479999 frames, and the
    // position is held up to 480000, which is 10 s.
    rig.at(2000 + D - 1);
    EXPECT_DOUBLE_EQ(transport.position(), 10.0);
    rig.at(2000 + D + 4800);
    EXPECT_DOUBLE_EQ(transport.position(), 10.1);

    // Stopping keeps the place reached, 484800 frames, as the resume point. The position then
    // reads from it and no longer follows the clock.
    transport.stop();
    EXPECT_EQ(transport.resume_point(), frames(10.1));
    rig.at(2000 + D + 48000);
    EXPECT_DOUBLE_EQ(transport.position(), 10.1);
    transport.stop();  // a kept resume point stays
    EXPECT_EQ(transport.resume_point(), frames(10.1));
    ASSERT_TRUE(eventually([&] { return transport.ended(); }));
    // Without a resume point the position comes from the clock and the unchanged origin again:
    // 48000 frames past the 10 s target is 11 s.
    transport.clear_resume_point();
    EXPECT_DOUBLE_EQ(transport.position(), 11.0);
    // Positions are held within the file.
    rig.at(2000 + D + frames(200.0));
    EXPECT_DOUBLE_EQ(transport.position(), 100.0);
}

TEST_F(TransportTest, WithTheSoundOffNothingIsSentButThePlaceAndTheEndMoveOn) {
    auto transport = Transport::start(rig.feed, {{EventKind::NoteOn(60, 90), 0.1, 0}, {EventKind::NoteOff(60), 0.5, 0}});
    // Turned off before the clock first moves, so the note at 0.1 s cannot slip out.
    transport.set_sound(false);
    rig.at(frames(0.25));
    // The position is the clock minus the origin, so it trails by D: at clock 12000 it is 12000 -
    // D frames.
    EXPECT_DOUBLE_EQ(transport.position(), (frames(0.25) - double(D)) / FeedRig::RATE);
    EXPECT_FALSE(transport.ended());
    // The end is reached when the clock arrives at the last event's own stamp, D + 24000, and not
    // D frames earlier when that event would have been sent.
    rig.at(D + frames(0.5));
    ASSERT_TRUE(eventually([&] { return transport.ended(); }));
    EXPECT_DOUBLE_EQ(transport.position(), 0.5);
    EXPECT_TRUE(rig.sent().empty());
}

TEST_F(TransportTest, EqualTimesLeaveInFileOrderWithOneStampAndCurvedVelocities) {
    korvane::touch::Touch fixed;
    fixed.shape = korvane::touch::Shape::Fixed;
    fixed.all_notes = true;
    // With this touch a sounding note leaves at 127 whatever its velocity in the file. A note-on
    // with velocity 0 must stay 0, since in MIDI it means a note-off and raising it would start a
    // note.
    rig.feed.velocities->apply(fixed);
    auto transport = Transport::start(rig.feed, {{EventKind::NoteOn(67, 30), 1.0, 2},
                                                 {EventKind::Sustain(127), 1.0, 0},
                                                 {EventKind::NoteOn(60, 40), 1.0, 1},
                                                 {EventKind::NoteOn(64, 0), 1.0, 1}});
    rig.at(frames(1.0));
    const std::uint64_t s = D + frames(1.0);
    EXPECT_EQ(rig.receive(4), (std::vector<LiveEvent>{{s, 2, EventKind::NoteOn(67, 127)},
                                                      {s, 0, EventKind::Sustain(127)},
                                                      {s, 1, EventKind::NoteOn(60, 127)},
                                                      {s, 1, EventKind::NoteOn(64, 0)}}));
    // The low byte is the velocity sent, 127, and the next one is the file's own, 40. Both belong
    // to note 60, so the velocity 0 note-on sent after it has not replaced them.
    EXPECT_EQ(rig.feed.velocities->last_note(), (2u << 16) | (40u << 8) | 127u);
}

TEST_F(TransportTest, AnEmptyFileEndsOnceTheClockReachesItsOrigin) {
    auto transport = Transport::start(rig.feed, {});
    EXPECT_DOUBLE_EQ(transport.length(), 0.0);
    EXPECT_FALSE(transport.ended());
    // An empty file has length 0, so its end is its origin. At clock 0 it had not ended, as the
    // origin lies D frames ahead.
    rig.at(D);
    ASSERT_TRUE(eventually([&] { return transport.ended(); }));
    EXPECT_DOUBLE_EQ(transport.position(), 0.0);
    EXPECT_TRUE(rig.sent().empty());
}

TEST_F(TransportTest, APlayerThatHasGoneEndsTheThread) {
    auto transport = Transport::start(rig.feed, {{EventKind::NoteOn(60, 90), 0.5, 0}});
    // With the receiving side gone, the thread finds out when it tries to send the note at 0.5 s.
    // It then counts as ended but not as stopped, which is kept for a stop that was asked for.
    rig.events.reset();
    rig.at(frames(0.5));
    ASSERT_TRUE(eventually([&] { return transport.ended(); }));
    EXPECT_FALSE(transport.stopped());

    // The panic of a seek that finds the player gone ends it too.
    auto other = Transport::start(rig.feed, {{EventKind::NoteOn(60, 90), 10.0, 0}});
    // The clock stays where it is and the note is still 5 s past the target, so only the failed
    // panic can end this thread.
    rig.commands.reset();
    other.seek(5.0);
    ASSERT_TRUE(eventually([&] { return other.ended(); }));
}

TEST_F(TransportTest, DroppingTheStartingHandleStopsItsThreadWhileClonesLiveOn) {
    const std::size_t before = settled_tasks();
    std::optional<Transport> clone;
    {
        auto transport = Transport::start(rig.feed, {{EventKind::NoteOn(60, 90), 10.0, 0}});
        EXPECT_EQ(tasks(), before + 1);
        // A clone shares the transport's state but does not keep the thread alive. Once the first
        // handle goes, the clone reads as both ended and stopped.
        clone.emplace(transport.clone());
    }
    EXPECT_TRUE(tasks_back_to(before)) << tasks() << " threads, " << before << " before";
    EXPECT_TRUE(clone->ended());
    EXPECT_TRUE(clone->stopped());
}

TEST(TransportDeath, ALengthThatIsNotANumberStopsTheProgram) {
    // The threadsafe style runs the test program afresh for the child instead of carrying on from
    // a bare fork, which matters for code that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FeedRig rig;
    EXPECT_DEATH(
        {
            auto transport = Transport::start(rig.feed, {{EventKind::NoteOn(60, 90), std::nan(""), 0}});
            (void)transport.position();
        },
        "transport: a length that is not a number");
}

TEST_F(TransportTest, PlayFileStampsEachEventExactlyAndReturnsTheLastOnesFrame) {
    rig.at(500);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // 1.00002 s is 48000.96 frames: stamps round, the returned end truncates.
    const auto end = play_file(rig.feed, {{EventKind::NoteOn(60, 90), 0.0, 4}, {EventKind::NoteOff(60), 1.00002, 4}},
                               stop, done);
    const std::uint64_t start = 500 + D;
    EXPECT_EQ(end, start + 48000);
    EXPECT_EQ(rig.receive(1), (std::vector<LiveEvent>{{start, 4, EventKind::NoteOn(60, 90)}}));
    // The note-off has to be within D frames of the clock, which happens at 500 + 48001. One frame
    // earlier it is still held back and the done flag is still down.
    rig.at(500 + 48000);
    EXPECT_FALSE(done->load());
    rig.at(500 + 48001);
    EXPECT_EQ(rig.receive(1), (std::vector<LiveEvent>{{start + 48001, 4, EventKind::NoteOff(60)}}));
    EXPECT_TRUE(eventually([&] { return done->load(); }));
}

TEST_F(TransportTest, PlayFileEndsWithTheDoneFlagWhenEmptyStoppedOrThePlayerGoes) {
    rig.at(700);
    auto flags = [] { return std::make_shared<std::atomic<bool>>(false); };

    auto done = flags();
    // With no events there is no last one, so the returned frame is the start itself, the clock
    // plus D.
    EXPECT_EQ(play_file(rig.feed, {}, flags(), done), 700 + D);
    EXPECT_TRUE(eventually([&] { return done->load(); }));

    auto stop = flags();
    done = flags();
    play_file(rig.feed, {{EventKind::NoteOn(60, 90), 100.0, 0}}, stop, done);
    // The clock is not moved and the note is 100 s away, so only the stop flag can bring the
    // feeder to its end.
    stop->store(true);
    EXPECT_TRUE(eventually([&] { return done->load(); }));
    EXPECT_TRUE(rig.sent().empty());

    done = flags();
    play_file(rig.feed, {{EventKind::NoteOn(60, 90), 0.5, 0}, {EventKind::NoteOff(60), 0.6, 0}}, flags(), done);
    rig.events.reset();
    rig.at(700 + frames(0.6));
    EXPECT_TRUE(eventually([&] { return done->load(); }));
}

TEST(FollowPosition, PlaysOnlyWhileTheTransportPlaysSteadilyWithMidiOutOn) {
    constexpr double RATE = 48000.0;
    // The seek and target fields are in frames, and Transport::NONE in the seek field means that
    // no seek is waiting.
    struct Case {
        const char* what;
        bool midi_out;
        std::uint64_t seek, last_target;
        bool ended, stop;
        std::int64_t origin;
        std::uint64_t now;
        std::optional<double> want;
    };
    // The first row is the normal case: 24960 - 960 is 24000 frames, or 0.5 s. In the target rows
    // a clock of 79999 with origin -400000 gives 479999, a frame short of 480000, so there is no
    // position at all, where Transport::position would hold at the target. A clock of 80000 gives
    // exactly 10 s.
    const Case cases[] = {
        {"playing", true, Transport::NONE, 0, false, false, 960, 960 + 24000, 0.5},
        {"MIDI out off", false, Transport::NONE, 0, false, false, 960, 960 + 24000, std::nullopt},
        {"a seek pending", true, 480000, 0, false, false, 960, 960 + 24000, std::nullopt},
        {"before the last seek target", true, Transport::NONE, 480000, false, false, -400000, 79999, std::nullopt},
        {"at the last seek target", true, Transport::NONE, 480000, false, false, -400000, 80000, 10.0},
        {"ended", true, Transport::NONE, 0, true, false, 960, 960 + 24000, std::nullopt},
        {"stopped", true, Transport::NONE, 0, false, true, 960, 960 + 24000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Transport::Cells cells;
        cells.seek = c.seek;
        cells.last_target = c.last_target;
        cells.ended = c.ended;
        cells.stop = c.stop;
        cells.origin = c.origin;
        EXPECT_EQ(follow_position(cells, c.now, RATE, c.midi_out), c.want);
    }
}

TEST_F(TransportTest, FollowSourceReadsALiveTransport) {
    auto midi_out = std::make_shared<std::atomic<bool>>(true);
    auto transport = Transport::start(rig.feed, {{EventKind::NoteOn(60, 90), 10.0, 0}});
    transport.set_sound(false);
    auto source = follow_source(transport, midi_out);
    // The origin is D, as the transport began at clock 0, so this is 12000 frames in, or 0.25 s.
    rig.at(D + 12000);
    EXPECT_EQ(source(), 0.25);
    // The source reads the shared flag at each call, so switching it off and on takes effect
    // without making a new source.
    midi_out->store(false);
    EXPECT_EQ(source(), std::nullopt);
    midi_out->store(true);
    transport.stop();
    // No wait is needed after the stop: the source gives nothing from that moment, even if the
    // thread has yet to finish.
    EXPECT_EQ(source(), std::nullopt);
}

}  // namespace
