#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/player/recorder.hpp"

namespace {

using korvane::player::Rec;
using korvane::player::Recorder;
using korvane_core::midi::EventKind;

// A recorder at 1000 Hz (one second is 1000 frames) fed blocks of 100 frames of a constant.
struct Rig {
    static constexpr double RATE = 1000.0;
    std::shared_ptr<korvane::player::Stats> stats = std::make_shared<korvane::player::Stats>();
    std::optional<korvane::player::ReportReceiver> reports;
    std::optional<Recorder> recorder;
    std::uint64_t rendered = 0;

    explicit Rig(bool takes = true) {
        auto [tx, rx] = korvane::player::report_channel(RATE, takes);
        reports.emplace(std::move(rx));
        recorder.emplace(std::move(tx), RATE, stats);
    }
    void event(std::uint64_t time, EventKind kind, std::uint8_t channel = 0) { recorder->event(time, channel, kind, rendered); }
    void block(float value, std::size_t n = 100) {
        const std::vector<float> l(n, value), r(n, -value);
        recorder->block(l, r);
        rendered += n;
    }
    std::vector<Rec> received() {
        std::vector<Rec> out;
        while (auto r = reports->try_receive()) out.push_back(std::move(*r));
        return out;
    }
    int state() const { return stats->recording.load(); }
};

template <class T>
std::vector<T> only(const std::vector<Rec>& recs) {
    std::vector<T> out;
    for (const auto& r : recs)
        if (const auto* x = std::get_if<T>(&r.what)) out.push_back(*x);
    return out;
}

TEST(Recorder, StartsAtTheFirstNoteWithASecondOfPreRoll) {
    Rig rig;
    rig.block(0.5f);  // not armed: not kept
    rig.recorder->command(std::nullopt, true);
    EXPECT_EQ(rig.state(), 1);
    rig.block(0.25f);
    rig.block(0.25f);  // armed for k = 200 frames
    rig.event(150, EventKind::NoteOff(40));        // not held, not reported
    rig.event(310, EventKind::NoteOn(60, 90));     // block at 300, offset 10
    rig.block(0.25f);
    const auto recs = rig.received();
    ASSERT_GE(recs.size(), 3u);
    const auto& started = std::get<Rec::Started>(recs[0].what).samples;
    ASSERT_EQ(started.size(), 2000u);
    EXPECT_EQ(started[2 * 799], 0.0f);
    EXPECT_EQ(started[2 * 800], 0.25f);
    EXPECT_EQ(started[2 * 800 + 1], -0.25f);
    EXPECT_EQ(std::get<Rec::Event>(recs[1].what), (Rec::Event{1010, 0, EventKind::NoteOn(60, 90)}));
    EXPECT_EQ(std::get<Rec::Block>(recs[2].what).samples.size(), 200u);
    EXPECT_EQ(rig.state(), 2);
}

TEST(Recorder, ArmedLongOnlyTheLastSecondAndHeldPedalsFirst) {
    Rig rig;
    rig.recorder->command(std::nullopt, true);
    for (int i = 0; i < 50; ++i) rig.block(static_cast<float>(i));
    rig.event(5000, EventKind::Sustain(100), 3);
    rig.event(5001, EventKind::NoteOn(60, 90), 3);
    rig.block(1.0f);
    const auto recs = rig.received();
    const auto& started = std::get<Rec::Started>(recs[0].what).samples;
    ASSERT_EQ(started.size(), 2000u);
    EXPECT_EQ(started.front(), 40.0f);
    EXPECT_EQ(started.back(), -49.0f);
    const auto events = only<Rec::Event>(recs);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (Rec::Event{0, 3, EventKind::Sustain(100)}));
    EXPECT_EQ(events[1], (Rec::Event{1001, 3, EventKind::NoteOn(60, 90)}));
}

TEST(Recorder, Endings) {
    struct Case {
        const char* what;
        std::optional<double> fade_after;
        // After the start (a note at frame 0, released at 100): these blocks of 100 frames.
        float level;
        bool release;
        int offs;  // Cmd::Record off commands sent after the first block
        std::size_t blocks;
        std::optional<std::uint64_t> trim;  // expected Ended, none when still recording
    };
    const Case cases[] = {
        {"silence ends it after 3 s, 1.5 s kept", std::nullopt, 0.0f, true, 0, 31, 1500},
        {"silence not yet 3 s", std::nullopt, 0.0f, true, 0, 30, std::nullopt},
        {"a held key keeps it going", std::nullopt, 0.0f, false, 0, 60, std::nullopt},
        {"sound keeps it going", std::nullopt, 0.01f, true, 0, 60, std::nullopt},
        {"fade-after 8 s ends 8 s after the last event", 8.0, 0.5f, true, 0, 81, 0},
        {"fade-after waits for the keys", 8.0, 0.5f, false, 0, 90, std::nullopt},
        {"off: 4 s more", std::nullopt, 0.5f, true, 1, 41, 0},
        {"off twice: at once", std::nullopt, 0.5f, true, 2, 1, 0},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.recorder->command(c.fade_after, true);
        rig.event(0, EventKind::NoteOn(60, 90));
        rig.block(c.level);
        if (c.release) rig.event(100, EventKind::NoteOff(60));
        for (int i = 0; i < c.offs; ++i) rig.recorder->command(std::nullopt, false);
        for (std::size_t i = 1; i < c.blocks && rig.state() == 2; ++i) rig.block(c.level);
        const auto ended = only<Rec::Ended>(rig.received());
        if (c.trim) {
            ASSERT_EQ(ended.size(), 1u) << c.what;
            EXPECT_EQ(ended[0].trim, *c.trim) << c.what;
            EXPECT_EQ(rig.state(), 0) << c.what;
        } else {
            EXPECT_TRUE(ended.empty()) << c.what;
            EXPECT_EQ(rig.state(), 2) << c.what;
        }
    }
}

TEST(Recorder, CommandsThatChangeNothing) {
    Rig rig;
    rig.recorder->command(8.0, true);
    rig.recorder->command(std::nullopt, true);  // armed: nothing
    rig.recorder->command(std::nullopt, false);  // armed → off, nothing reported
    EXPECT_EQ(rig.state(), 0);
    rig.event(0, EventKind::NoteOn(60, 90));
    rig.block(0.5f);
    EXPECT_TRUE(rig.received().empty());
    // A key pressed before the start and released after it: only its note-off is reported.
    rig.recorder->command(std::nullopt, true);
    rig.event(200, EventKind::NoteOn(62, 90));
    rig.recorder->command(std::nullopt, true);  // recording: nothing
    rig.event(250, EventKind::NoteOff(60));
    const auto events = only<Rec::Event>(rig.received());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, EventKind::NoteOff(60));
}

TEST(Recorder, EndsAfterOneHour) {
    Rig rig;  // 1000 Hz: one hour is 3.6 million frames
    rig.recorder->command(std::nullopt, true);
    rig.event(0, EventKind::NoteOn(60, 90));
    std::size_t blocks = 0;
    while (rig.state() == 2 && blocks < 40'000) {
        rig.block(0.5f);
        ++blocks;
        rig.received();  // the owner keeps reading
    }
    // The pre-roll's second counts: 1000 + 100 × 35990 frames make the hour.
    EXPECT_EQ(blocks, 35'990u);
    EXPECT_EQ(rig.stats->frames_recorded.load(), 3'600'000u);
}

TEST(Recorder, CutShortWhenTheOwnerDoesNotRead) {
    Rig rig;  // samples for 10 s at 1000 Hz: the pre-roll and 90 blocks of 100 frames
    rig.recorder->command(std::nullopt, true);
    rig.event(0, EventKind::NoteOn(60, 90));
    for (int i = 0; i < 200 && rig.state() == 2; ++i) rig.block(0.5f);
    EXPECT_EQ(rig.state(), 0);
    const auto recs = rig.received();
    EXPECT_EQ(only<Rec::Block>(recs).size(), 90u);
    ASSERT_TRUE(std::holds_alternative<Rec::Ended>(recs.back().what));
    EXPECT_EQ(std::get<Rec::Ended>(recs.back().what).trim, 0u);
}

// A host's player keeps no room for takes: a recording asked of it is over before it starts,
// reports nothing and leaves the recorder ready for the next.
TEST(Recorder, AChannelWithoutRoomForTakesRecordsNothing) {
    Rig rig(false);
    for (int round = 0; round < 2; ++round) {
        rig.recorder->command(std::nullopt, true);
        EXPECT_EQ(rig.state(), 1);
        rig.block(0.25f);
        rig.event(rig.rendered + 10, EventKind::NoteOn(60, 90));
        rig.block(0.25f);
        rig.block(0.25f);
        EXPECT_EQ(rig.state(), 0) << round;
        EXPECT_TRUE(only<Rec::Started>(rig.received()).empty()) << round;
    }
}

}  // namespace
