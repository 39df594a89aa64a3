#include <gtest/gtest.h>

#include "playing_fixture.hpp"
#include "support/eventually.hpp"

namespace {

using korvane_core::midi::EventKind;
using korvane_live_test::Playing;
using Bytes = std::vector<std::uint8_t>;

// Half a second of the held clock, rendered by the host.
void half_second(Playing& p) { p.heard(Playing::RATE / 2); }

TEST(KeyboardTakes, EveryStepSaysWhatHappened) {
    Playing p;
    p.app->take_loop->store(false);
    p.app->take_play();
    EXPECT_EQ(p.app->status, "No take yet: Rec, play a few keys, then Stop.");

    p.app->take_record();
    EXPECT_EQ(p.app->status, "Recording the keyboard: play, then Stop. It starts at the first note.");
    p.app->set_pedal(0, 100, false);  // before the first note: kept at 0
    p.app->take_record();
    EXPECT_EQ(p.app->status, "Nothing was played: the take before is kept.");
    EXPECT_FALSE(p.app->take_times);

    p.app->take_record();
    p.app->hold_key_at(true, 60, 90);
    half_second(p);
    p.app->hold_key_at(true, 62, 90);  // releases 60, holds 62 to the end
    half_second(p);
    p.app->take_record();
    EXPECT_EQ(p.app->status, "Took 2 notes, 1.0 s: Play plays it.");
    ASSERT_TRUE(p.app->take_times);
    const auto& take = **p.app->take_times;
    EXPECT_DOUBLE_EQ(take.length, 1.0);
    ASSERT_FALSE(take.events.empty());
    EXPECT_EQ(take.events.back().kind, EventKind::NoteOff(62));

    p.app->take_loop->store(true);
    p.app->take_record();
    p.app->hold_key_at(true, 64, 90);
    p.app->take_record();  // one note, released within no time: still 0.05 s long
    EXPECT_EQ(p.app->status, "Took 1 note, 0.1 s: Play plays it, round and round.");
    EXPECT_DOUBLE_EQ((*p.app->take_times)->length, 0.05);
}

TEST(KeyboardTakes, PlayEndsARecordingAndASecondPlayStops) {
    Playing p({}, {"Synth"});
    p.app->midi_out_name = "Synth";
    p.app->set_thru(true);
    p.app->take_loop->store(false);
    p.app->slot_mix[0].channels = 1 << 2;

    p.app->take_record();
    p.app->hold_key_at(true, 60, 90);
    half_second(p);
    const auto before = p.sent("Synth").size();
    p.app->take_play();
    EXPECT_EQ(p.app->status, "Playing 1 note, 0.5 s.");
    ASSERT_TRUE(p.app->take_playing);

    // The note at 0 goes out on the slot's channel 3; the clock stands, so the take waits there
    // until a stop, which lets go of the key at once.
    ASSERT_TRUE(korvane_test::eventually([&] { return p.sent("Synth").size() > before; }));
    EXPECT_EQ(p.sent("Synth")[before], (Bytes{0x92, 60, 90}));
    p.app->take_play();
    EXPECT_EQ(p.app->status, "The keyboard's take stopped.");
    EXPECT_FALSE(p.app->take_playing);
    EXPECT_EQ(p.sent("Synth").back(), (Bytes{0x82, 60, 0}));
}

TEST(KeyboardTakes, TheTickForgetsAFinishedPlayer) {
    Playing p;
    p.app->take_loop->store(false);
    p.app->take_record();
    p.app->hold_key_at(true, 60, 90);
    p.app->take_record();
    p.app->take_play();
    ASSERT_TRUE(p.app->take_playing);
    // 0.05 s of take, then it is done once the host has rendered past it.
    ASSERT_TRUE(korvane_test::eventually([&] {
        p.heard(480);
        return p.app->take_playing->controls()->done.load();
    }));
    p.app->tick();
    EXPECT_FALSE(p.app->take_playing);
}

}  // namespace
