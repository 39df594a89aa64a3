// Slots, settings, channel states and event routing of the layer mixer.
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane_core/stream/layers.hpp"
#include "support/test_engine.hpp"

namespace {

using korvane_core::midi::Art;
using korvane_core::midi::EventKind;
using korvane_core::stream::layers::band_level;
using korvane_core::stream::layers::ChannelLevels;
using korvane_core::stream::layers::Held;
using korvane_core::stream::layers::LayerMix;
using korvane_core::stream::layers::LayerSettings;
using korvane_core::stream::layers::Ringing;
using korvane_test::TestEngine;
using Tag = EventKind::Tag;

// At this rate one millisecond is 48 frames, which is how the frame numbers below follow from
// delays: 10 ms is 480, 250 ms is 12000.
constexpr double RATE = 48000.0;
// One bit per channel, bit n for channel n, so sixteen set bits listen to channels 0 to 15.
constexpr std::uint16_t ALL = 0xFFFF;
// Ringing entries of idle engines are dropped with their engines; tests that look at a retired
// engine use one that always sounds.
const TestEngine::Options NEVER_IDLE{.source = TestEngine::Source::Constant};

// The arguments come in a different order from the fields they fill: channels first here, but
// level and delay first in LayerSettings. With the defaults a layer hears every channel at 0 dB,
// undelayed and untransposed.
LayerSettings settings(std::uint16_t channels = ALL, float level = 0.0f, float delay = 0.0f, std::int8_t octave = 0) {
    return LayerSettings{level, delay, channels, octave};
}

// Hands the engine to the mixer and returns a plain pointer for looking at it afterwards. The
// mixer owns the engine, so the pointer is good only while the mixer keeps it, in a slot or among
// the ringing ones.
TestEngine* put(LayerMix& mix, std::size_t slot, LayerSettings s, TestEngine::Options options = {}) {
    auto engine = std::make_unique<TestEngine>(options);
    TestEngine* raw = engine.get();
    mix.set(slot, std::move(engine), s);
    return raw;
}

// Advances the mixer by blocks of 1024 frames and throws the sound away. Events reach an engine's
// applied() list as blocks are rendered, so tests call this before they look there.
void render(LayerMix& mix, int blocks = 1) {
    std::vector<float> left(1024), right(1024);
    for (int i = 0; i < blocks; ++i) mix.process(left, right);
}

// Drops the frames and keeps the order. Tests that care when an event fell due read applied()
// themselves.
std::vector<EventKind> kinds(const TestEngine& engine) {
    std::vector<EventKind> out;
    for (const auto& a : engine.applied()) out.push_back(a.kind);
    return out;
}

// What a layer's engine gets when everything it holds is let go.
std::vector<EventKind> release_all() {
    // The order is part of the expectation, since callers compare whole lists: the 88 piano keys
    // from 21 up to 108, then the three pedals. Keys that were not down get their release too.
    std::vector<EventKind> out;
    for (int k = 21; k <= 108; ++k) out.push_back(EventKind::NoteOff(static_cast<std::uint8_t>(k)));
    out.push_back(EventKind::Sustain(0));
    out.push_back(EventKind::Sostenuto(0));
    out.push_back(EventKind::Soft(0));
    return out;
}

TEST(LayerSettings, ShiftedMovesKeyedEventsAndDropsKeysOutsideThePiano) {
    // Built from raw bytes because NoteOff(60) takes no payload. The 7 and 9 after the key must be
    // gone from the result even at octave 0, so a shift of nothing still rebuilds the event.
    const auto noteoff_with_junk = EventKind::from_bytes({1, 60, 7, 9, 0, 0, 0, 0});
    struct Case {
        std::int8_t octave;
        EventKind in;
        std::optional<EventKind> out;
    };
    // An octave is 12 keys and the piano runs from 21 to 108. So 100 + 12 = 112 is dropped and 96
    // + 12 = 108 just fits; 44 - 24 = 20 is dropped and 45 - 24 = 21 just fits. Pedals, levels and
    // strums carry no key to move and come back unchanged.
    const Case cases[] = {
        {1, EventKind::NoteOn(100, 90), std::nullopt},
        {1, EventKind::NoteOff(100), std::nullopt},
        {1, EventKind::NoteOn(96, 90), EventKind::NoteOn(108, 90)},
        {-2, EventKind::NoteOn(44, 90), std::nullopt},
        {-2, EventKind::NoteOn(45, 90), EventKind::NoteOn(21, 90)},
        {0, noteoff_with_junk, EventKind::NoteOff(60)},  // a release carries no payload
        {-1, EventKind::Articulation(60, 100, Art{7}, 300), EventKind::Articulation(48, 100, Art{7}, 300)},
        {2, EventKind::Bend(50, -200), EventKind::Bend(74, -200)},
        {3, EventKind::Sustain(127), EventKind::Sustain(127)},
        {-4, EventKind::Level(-6.0f), EventKind::Level(-6.0f)},
        {1, EventKind::Strum(1, 3, 1), EventKind::Strum(1, 3, 1)},
    };
    for (const auto& c : cases) {
        // The octave is cast because a std::int8_t would print as a character.
        EXPECT_EQ(LayerSettings::shifted(c.octave, c.in), c.out) << "octave " << int(c.octave) << " word " << c.in.word();
    }
}

TEST(LayerSettings, DelayIsClampedAndRoundedToFrames) {
    struct Case {
        float delay_ms;
        std::uint64_t frames;
    };
    // Unclamped, 300 ms would be 14400 frames. Negative delays and NaN both end as no delay, so
    // the conversion to an unsigned frame count stays defined.
    const Case cases[] = {
        {300.0f, 12000},  // longer delays play 250 ms late
        {250.0f, 12000},
        {10.0f, 480},
        {-5.0f, 0},
        {0.03125f, 2},    // 1.5 frames round away from zero
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(settings(ALL, 0, c.delay_ms).delay_frames(RATE), c.frames) << c.delay_ms;
}

TEST(LayerMixLevels, BandLevelFollowsTheChannelSetLast) {
    LayerMix mix(RATE);
    // An empty mask selects no channel, which leaves the level at unity.
    EXPECT_EQ(band_level(mix.levels(), 0), 1.0f);
    EXPECT_EQ(band_level(mix.levels(), 0b1100), 1.0f);  // never set

    mix.event_on(0, 3, EventKind::Level(-6.0f));
    // Minus 6 dB is 10^(-6/20) = 0.501187. Bit 3 of the mask stands for channel 3.
    EXPECT_NEAR(band_level(mix.levels(), 0b1000), 0.501187f, 1e-6);
    // Channel 2 is in this band as well but has no level yet, so it does not pull the result back
    // to 1.
    EXPECT_NEAR(band_level(mix.levels(), 0b1100), 0.501187f, 1e-6);
    EXPECT_EQ(band_level(mix.levels(), 0b0100), 1.0f);

    // Both channels of the band now have a level. The later one wins outright: the result is 0.1,
    // neither the louder of the two nor their product.
    mix.event_on(0, 2, EventKind::Level(-20.0f));
    EXPECT_NEAR(band_level(mix.levels(), 0b1100), 0.1f, 1e-6);
}

TEST(LayerMixEvents, RoutesByChannelAndNeverDeliversLevels) {
    LayerMix mix(RATE);
    TestEngine* one = put(mix, 0, settings(1u << 1));
    TestEngine* three = put(mix, 2, settings(1u << 3));
    // Channel numbers wrap at sixteen: 17 mod 16 is 1, so this reaches the layer in slot 0.
    mix.event_on(0, 17, EventKind::NoteOn(60, 100));  // channel 17 is channel 1
    mix.event_on(0, 3, EventKind::NoteOn(62, 100));
    // A level is kept by the mixer as channel state. The layer listens to channel 3, yet its
    // engine must not see this event.
    mix.event_on(0, 3, EventKind::Level(-6.0f));
    mix.event(0, EventKind::NoteOn(64, 100));  // channel 0: nobody listens
    render(mix);
    EXPECT_EQ(kinds(*one), std::vector{EventKind::NoteOn(60, 100)});
    EXPECT_EQ(kinds(*three), std::vector{EventKind::NoteOn(62, 100)});
}

TEST(LayerMixEvents, DelayedEventsFallDueAtTheirFrame) {
    struct Case {
        float delay_ms;
        std::size_t offset;
        std::uint64_t frame;
    };
    // The due frame is the offset within the block plus the clamped delay: 100 + 480 = 580. A
    // negative delay counts as zero and cannot pull an event before its offset, so 7 stays 7.
    const Case cases[] = {
        {300.0f, 0, 12000},  // 250 ms
        {10.0f, 100, 580},
        {-20.0f, 7, 7},
    };
    for (const auto& c : cases) {
        LayerMix mix(RATE);
        TestEngine* e = put(mix, 0, settings(ALL, 0, c.delay_ms));
        mix.event(c.offset, EventKind::NoteOn(60, 100));
        // Thirteen blocks cover 13312 frames, enough to pass the latest due frame, 12000.
        render(mix, 13);
        // Asserted, not expected, because the next line reads the first element.
        ASSERT_EQ(e->applied().size(), 1u) << c.delay_ms;
        EXPECT_EQ(e->applied()[0].absolute_frame, c.frame) << c.delay_ms;
    }
}

TEST(LayerMixEvents, QueuedEventsKeepTheirOrder) {
    LayerMix mix(RATE);
    TestEngine* e = put(mix, 0, settings(ALL, 0, 10.0f));
    // A note and its release keep their distance through the queue.
    mix.event(0, EventKind::NoteOn(60, 100));
    // Falls due at frame 480 together with the note, so the order within one frame is tested too.
    mix.event(0, EventKind::Sustain(127));
    mix.event(50, EventKind::NoteOff(60));
    // With no delay any more, a new event still waits behind the queued ones: due at 900, after
    // the earlier ones due at 480 and 530, though it was given in the same block.
    mix.mix(0, settings(ALL, 0, 0.0f));
    mix.event(900, EventKind::NoteOn(62, 90));
    render(mix);
    ASSERT_EQ(e->applied().size(), 4u);
    // The first three keep the 480 frames of delay they were queued with, although the layer's
    // delay is zero by the time they are rendered. Changing the delay does not re-time what
    // already waits.
    const std::pair<std::uint64_t, EventKind> expected[] = {
        {480, EventKind::NoteOn(60, 100)},
        {480, EventKind::Sustain(127)},
        {530, EventKind::NoteOff(60)},
        {900, EventKind::NoteOn(62, 90)},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(e->applied()[i].absolute_frame, expected[i].first) << i;
        EXPECT_EQ(e->applied()[i].kind, expected[i].second) << i;
    }
}

TEST(LayerMixEvents, EventsFallingDueInOneBlockAreSortedByFrame) {
    LayerMix mix(RATE);
    TestEngine* e = put(mix, 0, settings(ALL, 0, 20.0f));  // 960 frames
    mix.event(0, EventKind::NoteOn(60, 100));                 // due 960
    mix.mix(0, settings(ALL, 0, 5.0f));                       // 240 frames
    mix.event(10, EventKind::NoteOn(62, 100));                // due 250: overtakes by frame
    mix.event(720, EventKind::NoteOn(64, 100));               // due 960: after the first
    // All three fall due inside this one block of 1024 frames, so a single render has to put them
    // in order.
    render(mix);
    ASSERT_EQ(e->applied().size(), 3u);
    EXPECT_EQ(e->applied()[0].kind, EventKind::NoteOn(62, 100));
    EXPECT_EQ(e->applied()[0].absolute_frame, 250u);
    // Notes 60 and 64 are both due at 960. Equal frames keep the order in which the events were
    // given, so 60 comes first.
    EXPECT_EQ(e->applied()[1].kind, EventKind::NoteOn(60, 100));
    EXPECT_EQ(e->applied()[2].kind, EventKind::NoteOn(64, 100));
    EXPECT_EQ(e->applied()[2].absolute_frame, 960u);
}

TEST(LayerMixSet, BringsANewEngineUpToDateWithoutReplayingNotes) {
    // No layer exists yet. The mixer still remembers pedals, keys mode and lead style per channel,
    // and that memory is what set draws on below.
    LayerMix mix(RATE);
    mix.event_on(0, 1, EventKind::Sustain(100));
    mix.event_on(0, 2, EventKind::Sustain(0));        // later: the band's sustain is up
    mix.event_on(0, 1, EventKind::Sostenuto(90));
    mix.event_on(0, 2, EventKind::Soft(40));
    mix.event_on(0, 1, EventKind::Keys(1));
    mix.event_on(0, 2, EventKind::LeadStyle(3));
    mix.event_on(0, 1, EventKind::LeadStyle(2));      // later
    mix.event_on(0, 5, EventKind::Keys(0));           // outside the band
    mix.event_on(0, 1, EventKind::NoteOn(60, 100));   // held notes are not replayed

    // The band is channels 1 and 2, so for each kind of state the most recent event on either of
    // them counts.
    TestEngine* e = put(mix, 0, settings(0b110));
    // Note 60 is down on channel 1, but this engine was never given it, so no key may be counted
    // as held.
    EXPECT_EQ(mix.slot(0)->held, (Held{0, 0, false, true}));
    render(mix);
    // Pedals come first, then keys mode, then lead style. No Sustain is sent, as the band's last
    // one was 0 and a new engine starts with the pedal up. LeadStyle(2) beats the earlier 3, and
    // Keys(0) from channel 5 plays no part.
    const std::vector<EventKind> expected = {EventKind::Sostenuto(90), EventKind::Soft(40), EventKind::Keys(1),
                                             EventKind::LeadStyle(2)};
    EXPECT_EQ(kinds(*e), expected);
}

TEST(LayerMixSet, IntoAMutedSlotStartsSilentAndStaysMuted) {
    LayerMix mix(RATE);
    put(mix, 1, settings());
    mix.set_muted(1, true);
    // Replaces the engine of a muted slot. Muting belongs to the slot and not to the engine, so
    // the new one must start at gain 0 and not at its -3 dB.
    put(mix, 1, settings(ALL, -3.0f));
    EXPECT_TRUE(mix.slot(1)->muted);
    EXPECT_EQ(mix.slot(1)->gain, 0.0f);
    // Unmuted slots start at their full gain, without a ramp.
    put(mix, 2, settings(ALL, -6.0f));
    EXPECT_NEAR(mix.slot(2)->gain, 0.501187f, 1e-6);
}

TEST(LayerMixSet, KeepsTheHallWhenTheRoomIsTheSame) {
    LayerMix mix(RATE);
    TestEngine::Options hall_a;
    hall_a.room_description = "hall A";
    hall_a.room_level = 0.3f;
    put(mix, 0, settings(), hall_a);
    ASSERT_EQ(mix.slot(0)->hall, 0u);

    // Same description, other level: the description alone decides whether two engines share a
    // hall.
    TestEngine::Options same = hall_a;
    same.room_level = 0.5f;
    put(mix, 0, settings(), same);
    EXPECT_EQ(mix.slot(0)->hall, 0u);
    EXPECT_EQ(mix.halls()[0]->level, 0.3f);  // the running hall keeps its level
    // The new engine's own level is kept on the slot, separate from the level the shared hall runs
    // at.
    EXPECT_EQ(mix.slot(0)->room_level, 0.5f);
    // Setting an occupied slot does not destroy the engine in it: that engine moves to the ringing
    // list and keeps its hall.
    ASSERT_EQ(mix.ringing().size(), 1u);
    EXPECT_EQ(mix.ringing()[0].hall, 0u);  // the old engine's tail plays into the same hall

    TestEngine::Options other = hall_a;
    other.room_description = "hall B";
    // A new description opens another hall next to the first, because the tails of earlier engines
    // may still be playing into hall 0.
    put(mix, 0, settings(), other);
    EXPECT_EQ(mix.slot(0)->hall, 1u);
    EXPECT_EQ(mix.halls()[1]->description, "hall B");

    put(mix, 3, settings());  // no room: no hall
    EXPECT_EQ(mix.slot(3)->hall, std::nullopt);
    EXPECT_EQ(mix.slot(3)->room_level, 1.0f);
}

TEST(LayerMixMix, LevelOrDelayChangesSendNothing) {
    LayerMix mix(RATE);
    TestEngine* e = put(mix, 0, settings(0b1));
    mix.event(0, EventKind::NoteOn(60, 100));
    render(mix);
    // Counted after the note has arrived, so that anything the change sends shows up as a
    // difference.
    const std::size_t before = e->applied().size();
    // Channels and octave stay as they were. Those two decide which key an event lands on; level
    // and delay do not, so the held note can go on.
    mix.mix(0, settings(0b1, -12.0f, 100.0f));
    render(mix);
    EXPECT_EQ(e->applied().size(), before);
    EXPECT_EQ(mix.slot(0)->settings, settings(0b1, -12.0f, 100.0f));
    // Key 60 must still be known as down, or its later release would not be matched to it.
    EXPECT_TRUE(mix.slot(0)->held.key_down(60));
}

TEST(LayerMixMix, NewChannelsReleaseEverythingAndRestampPedalsModeAndStyle) {
    for (const bool change_octave : {false, true}) {
        LayerMix mix(RATE);
        TestEngine* e = put(mix, 0, settings(0b1, 0, 10.0f));
        mix.event_on(0, 0, EventKind::NoteOn(60, 100));  // waits in the queue: dropped
        // The layer hears only channel 0 at this point, so these three events reach no engine.
        // They are merely remembered as the state of channel 4.
        mix.event_on(0, 4, EventKind::Sustain(127));
        mix.event_on(0, 4, EventKind::Keys(1));
        mix.event_on(0, 4, EventKind::LeadStyle(4));
        if (change_octave) {
            // Same channel, one octave up. Held keys would now be released under other numbers, so
            // everything is let go first. Channel 0 has had no pedal, mode or style, so nothing
            // follows the releases.
            mix.mix(0, settings(0b1, 0, 10.0f, 1));
        } else {
            // Moves the layer to channel 4, whose remembered sustain, keys mode and lead style
            // must follow the releases, in that order.
            mix.mix(0, settings(0b10000, 0, 10.0f));
        }
        // Checked before rendering: the waiting note is gone, and the releases do not stand in the
        // queue either, so they skip the layer's 10 ms delay.
        EXPECT_TRUE(mix.slot(0)->queue.empty());
        render(mix);
        auto expected = release_all();
        if (!change_octave) {
            expected.push_back(EventKind::Sustain(127));
            expected.push_back(EventKind::Keys(1));
            expected.push_back(EventKind::LeadStyle(4));
        }
        EXPECT_EQ(kinds(*e), expected) << change_octave;
        EXPECT_EQ(mix.slot(0)->held.sustain, !change_octave);
    }
}

TEST(LayerMixMix, EmptySlotIsLeftAlone) {
    LayerMix mix(RATE);
    // Slot 4 is a valid index with no engine in it. Both calls must return without creating a
    // layer or a ringing entry, unlike an index out of range, which stops the program.
    mix.mix(4, settings());
    mix.retire(4, true);
    EXPECT_FALSE(mix.slot(4));
    EXPECT_TRUE(mix.ringing().empty());
}

TEST(LayerMixRetire, WithoutCutTheHeldNoteRingsUntilItsRelease) {
    LayerMix mix(RATE);
    TestEngine* e = put(mix, 0, settings(0b1, 0, 10.0f), NEVER_IDLE);
    mix.event(0, EventKind::NoteOn(60, 100));
    // The delay of 480 frames ends within this block, so the engine really holds key 60 when it is
    // retired.
    render(mix);
    mix.event(0, EventKind::NoteOn(62, 100));  // still queued at retirement: never starts
    mix.event(0, EventKind::NoteOff(62));
    mix.retire(0, false);
    ASSERT_EQ(mix.ringing().size(), 1u);
    EXPECT_TRUE(mix.ringing()[0].held.key_down(60));

    mix.event_on(0, 0, EventKind::NoteOn(64, 100));  // ringing engines start nothing new
    mix.event_on(0, 0, EventKind::NoteOn(60, 0));    // but hear a zero-velocity release
    render(mix);
    // The queued NoteOn for 62 is dropped but its NoteOff still arrives; a release without a note
    // does no harm, while a lost one could leave a key down. NoteOn(64) is missing as well.
    const std::vector<EventKind> expected = {EventKind::NoteOn(60, 100), EventKind::NoteOff(62),
                                             EventKind::NoteOn(60, 0)};
    EXPECT_EQ(kinds(*e), expected);
    ASSERT_EQ(mix.ringing().size(), 1u);
    // The zero-velocity NoteOn counted as the release of 60, the last thing held.
    EXPECT_FALSE(mix.ringing()[0].held.holds());
}

TEST(LayerMixRetire, WithCutReleasesAtOnce) {
    LayerMix mix(RATE);
    TestEngine* e = put(mix, 0, settings(0b1, 0, 10.0f), NEVER_IDLE);
    mix.event(0, EventKind::NoteOn(60, 100));
    mix.event(0, EventKind::Sustain(127));
    render(mix);
    mix.event(0, EventKind::NoteOff(60));  // waiting: dropped by the cut
    mix.retire(0, true);
    ASSERT_EQ(mix.ringing().size(), 1u);
    EXPECT_FALSE(mix.ringing()[0].held.holds());
    EXPECT_TRUE(mix.ringing()[0].queue.empty());
    render(mix);
    std::vector<EventKind> expected = {EventKind::NoteOn(60, 100), EventKind::Sustain(127)};
    // The full set of releases follows what was already played. The waiting NoteOff(60) is not
    // seen separately, as the cut lets go of every key itself.
    for (auto k : release_all()) expected.push_back(k);
    EXPECT_EQ(kinds(*e), expected);
}

// However an engine leaves its slot, it is told once that it only rings out from now on; the
// engine that takes its place, or moves, is not.
TEST(LayerMixRetire, AnEngineLeavingItsSlotIsToldItOnlyRingsOut) {
    // Each entry takes the engine out of slot 0 in its own way and returns the engine that must
    // not be told, or nullptr if none takes the place.
    const std::vector<std::pair<const char*, std::function<TestEngine*(LayerMix&)>>> ways = {
        {"retired", [](LayerMix& mix) { mix.retire(0, false); return nullptr; }},
        {"retired with a cut", [](LayerMix& mix) { mix.retire(0, true); return nullptr; }},
        {"replaced", [](LayerMix& mix) { return put(mix, 0, settings(), NEVER_IDLE); }},
        {"moved onto", [](LayerMix& mix) {
             // Starts in slot 1 and is moved onto the occupied slot 0, which pushes the old engine
             // out into ringing.
             TestEngine* moving = put(mix, 1, settings(), NEVER_IDLE);
             mix.move_layer(1, 0);
             return moving;
         }},
    };
    for (const auto& [way, leave] : ways) {
        LayerMix mix(RATE);
        TestEngine* leaving = put(mix, 0, settings(), NEVER_IDLE);
        mix.event(0, EventKind::NoteOn(60, 100));
        render(mix);
        TestEngine* staying = leave(mix);
        // Three blocks, so that a message repeated per block would be counted more than once. The
        // leaving engine always sounds and is therefore still alive when its counters are read.
        render(mix, 3);
        EXPECT_EQ(leaving->calls().ring_outs, 1u) << way;
        if (staying != nullptr) {
            EXPECT_EQ(staying->calls().ring_outs, 0u) << way;
        }
    }
}

// What an engine lets go of as it starts to ring out is freed by the housekeeper, not on the
// rendering thread, while the engine still rings.
TEST(LayerMixRetire, WhatARingingEngineLetsGoOfIsFreedOffTheRenderingThread) {
    LayerMix mix(RATE);
    // Shared with the engine so it can be read whatever becomes of the engine. A default thread id
    // stands for "not freed yet".
    auto freed = std::make_shared<std::atomic<std::thread::id>>();
    TestEngine::Options options = NEVER_IDLE;
    options.let_go = freed;
    put(mix, 0, settings(), options);
    render(mix);
    // Replacing the engine makes the first one ring out. No block is rendered between here and the
    // wait below, so the hand-over has to start with this call.
    put(mix, 0, settings(), NEVER_IDLE);
    ASSERT_EQ(mix.ringing().size(), 1u);
    while (freed->load() == std::thread::id{}) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // This thread calls process and so plays the part of the rendering thread.
    EXPECT_NE(freed->load(), std::this_thread::get_id());
    render(mix);
    EXPECT_EQ(mix.ringing().size(), 1u);
}

TEST(LayerMixRetire, MutedLayerRingsWithItsFullGainAndMuteShare) {
    LayerMix mix(RATE);
    put(mix, 0, settings(ALL, -6.0f));
    mix.set_muted(0, true);
    render(mix);  // ramps to 0
    // The gain and the mute are recorded separately: the entry keeps the layer's -6 dB, and a
    // factor of 0 silences it. Storing the ramped gain of 0 alone would lose the level.
    mix.retire(0, false);
    ASSERT_EQ(mix.ringing().size(), 1u);
    EXPECT_NEAR(mix.ringing()[0].gain, 0.501187f, 1e-6);
    EXPECT_EQ(mix.ringing()[0].mute_factor, 0.0f);
    EXPECT_TRUE(mix.ringing()[0].muted);
    // At 48000 frames a second these are 6 seconds left, the last 4 of them a fade, and one minute
    // for the hold.
    EXPECT_EQ(mix.ringing()[0].left, 288000u);
    EXPECT_EQ(mix.ringing()[0].fade, 192000u);
    EXPECT_EQ(mix.ringing()[0].hold_left, 2880000u);
}

TEST(LayerMixRetire, HurriesAllButThreeRingingEngines) {
    LayerMix mix(RATE);
    // One snapshot of the remaining frames after each retirement. Nothing is rendered in between,
    // so a count changes only when an entry is hurried.
    std::vector<std::vector<std::uint64_t>> lefts;
    for (int i = 0; i < 5; ++i) {
        put(mix, 0, settings(), NEVER_IDLE);
        mix.retire(0, false);
        std::vector<std::uint64_t> l;
        for (const auto& r : mix.ringing()) l.push_back(r.left);
        lefts.push_back(l);
    }
    // From the fourth engine on, the oldest is cut to 12000 frames, a quarter second. One already
    // hurried is not cut again, which is why the fifth row starts with two equal counts.
    const std::vector<std::vector<std::uint64_t>> expected = {
        {288000},
        {288000, 288000},
        {288000, 288000, 288000},
        {12000, 288000, 288000, 288000},
        {12000, 12000, 288000, 288000, 288000},
    };
    EXPECT_EQ(lefts, expected);

    // An entry already fading is cut to the same share of a quarter second, and its gain follows
    // its fade, so its level does not jump.
    const_cast<Ringing&>(mix.ringing()[4]).left = 96000;  // half-way down its 192000-frame fade
    // Full gain before the fade, so that the 0.5 checked at the end can only come from the
    // hurrying.
    const_cast<Ringing&>(mix.ringing()[4]).gain = 1.0f;
    for (int i = 0; i < 2; ++i) {
        put(mix, 1, settings(), NEVER_IDLE);
        mix.retire(1, false);
    }
    // Seven entries, nothing held anywhere: the four oldest are hurried, entry 4 not yet.
    EXPECT_EQ(mix.ringing()[3].left, 12000u);
    EXPECT_EQ(mix.ringing()[4].left, 96000u);
    // The eighth entry makes entry 4 the fourth youngest, so now it is hurried.
    put(mix, 1, settings(), NEVER_IDLE);
    mix.retire(1, false);
    // Half of the fade was left, 96000 of 192000, so half of the quarter second remains: 12000 / 2
    // = 6000. The fade shrinks to the same 6000, which restarts its share at 1, and the gain takes
    // over the 0.5. The level before and after is 0.5.
    EXPECT_EQ(mix.ringing()[4].left, 6000u);
    EXPECT_FLOAT_EQ(mix.ringing()[4].gain, 0.5f);
    EXPECT_EQ(mix.ringing()[4].fade, 6000u);
}

TEST(LayerMixRetire, HurryingSparesHeldEnginesFirst) {
    LayerMix mix(RATE);
    for (int i = 0; i < 4; ++i) {
        put(mix, 0, settings(), NEVER_IDLE);
        // Without a delay the key counts as held as soon as the event is given; no block has to be
        // rendered before the retirement.
        if (i == 0) mix.event(0, EventKind::NoteOn(60, 100));  // the oldest holds a key
        mix.retire(0, false);
    }
    ASSERT_EQ(mix.ringing().size(), 4u);
    // Four entries are one too many. Going by age alone the first would be hurried, but it holds a
    // key, so the cut falls on the next one.
    EXPECT_EQ(mix.ringing()[0].left, 288000u);
    EXPECT_TRUE(mix.ringing()[0].held.holds());
    EXPECT_EQ(mix.ringing()[1].left, 12000u);  // the oldest of those holding nothing
}

TEST(LayerMixOps, PrefetchForgetVoicesAndIdle) {
    LayerMix mix(RATE);
    TestEngine* up = put(mix, 0, settings(0b1, 0, 10.0f, 1));
    TestEngine* down = put(mix, 1, settings(0b10, 0, 0, -1));
    // Without a channel the hint goes to both layers, each with its own octave: 60 + 12 = 72 and
    // 60 - 12 = 48.
    mix.prefetch(60, 80);
    EXPECT_EQ(up->last_prefetch(), (std::pair<std::uint8_t, std::uint8_t>{72, 80}));
    EXPECT_EQ(down->last_prefetch(), (std::pair<std::uint8_t, std::uint8_t>{48, 80}));
    mix.prefetch_on(1, 100, 70);  // only the layer on channel 1; 88 stays in range
    EXPECT_EQ(up->calls().prefetches, 1u);
    EXPECT_EQ(down->last_prefetch(), (std::pair<std::uint8_t, std::uint8_t>{88, 70}));
    mix.prefetch(100, 70);        // 112 leaves the piano for the upper layer
    // The count stands still because a key shifted off the piano is not passed on.
    EXPECT_EQ(up->calls().prefetches, 1u);

    EXPECT_TRUE(mix.idle());
    mix.event_on(0, 0, EventKind::NoteOn(60, 100));
    mix.event_on(0, 0, EventKind::NoteOff(60));
    EXPECT_FALSE(mix.idle());  // waiting in the delay queue
    mix.event_on(0, 0, EventKind::Sustain(127));
    // Drops announced notes that have not started and tells the engines to do the same. Of the
    // three waiting events only the NoteOn goes: a release or pedal may belong to something
    // already sounding.
    mix.forget_announced();
    EXPECT_EQ(mix.slot(0)->queue.size(), 2u);  // the release and the pedal stay
    EXPECT_EQ(up->calls().forgets, 1u);

    mix.event_on(0, 1, EventKind::NoteOn(60, 100));
    render(mix);
    // The voice is the lower layer's. The upper one received only a release and a pedal, since its
    // note was forgotten.
    EXPECT_EQ(mix.active_voices(), 1u);
    EXPECT_FALSE(mix.idle());
    EXPECT_EQ(mix.notes_ahead(), 0u);
    EXPECT_EQ(mix.layers(), &mix);
    EXPECT_FALSE(mix.take_room());
}

// An engine that can say no to pieces, and counts how often it was asked.
class Picky : public TestEngine {
public:
    // The counter is a reference into the test, so it can be read after the mixer has taken the
    // engine. It must outlive the mixer.
    Picky(bool answer, int& asked) : TestEngine(Options{.renders_pieces = answer}), answer_(answer), asked_(asked) {}
    bool pieces() override {
        ++asked_;
        return answer_;
    }

private:
    bool answer_;
    int& asked_;
};

TEST(LayerMixPieces, StopsAskingAtTheFirstEngineThatCannot) {
    LayerMix mix(RATE);
    int asked[3] = {0, 0, 0};
    mix.set(0, std::make_unique<Picky>(true, asked[0]), settings());
    auto whole = std::make_unique<Picky>(false, asked[1]);
    // Taken before the move, as the unique_ptr is empty afterwards.
    const Picky* whole_blocks = whole.get();
    mix.set(1, std::move(whole), settings());
    mix.set(2, std::make_unique<Picky>(true, asked[2]), settings());
    EXPECT_FALSE(mix.pieces());
    // Exactly one question, so setting an engine before anyone has called pieces() does not ask
    // it.
    EXPECT_EQ(asked[0], 1);
    EXPECT_EQ(asked[1], 1);
    EXPECT_EQ(asked[2], 0);
    // Told no, the caller renders whole blocks, and so does the mix: the engine that cannot
    // render pieces is never asked to.
    EXPECT_FALSE(mix.renders_pieces());
    render(mix, 3);
    // One call per block rendered.
    EXPECT_EQ(whole_blocks->calls().processes, 3u);
    EXPECT_EQ(whole_blocks->calls().process_pieces, 0u);

    LayerMix willing(RATE);
    willing.set(0, std::make_unique<Picky>(true, asked[0]), settings());
    EXPECT_TRUE(willing.pieces());
    // The mixer has already promised pieces, so it checks each newcomer against that promise. This
    // is the first question put to asked[2], which was 0 until now.
    willing.set(1, std::make_unique<Picky>(true, asked[2]), settings());  // asked by set
    EXPECT_EQ(asked[2], 1);
}

TEST(LayerMixDeathTest, ProgrammingErrorsStopTheProgram) {
    // In this style the child process runs the test afresh instead of continuing from a fork,
    // which matters in a program with other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LayerMix mix(RATE);
    // Slots run from 0 to 4, so 5 is the first index out of range.
    EXPECT_DEATH(mix.set(5, std::make_unique<TestEngine>(), settings()), "layer slot index out of range");
    EXPECT_DEATH(mix.mix(5, settings()), "layer slot index out of range");
    EXPECT_DEATH(mix.retire(7, false), "layer slot index out of range");
    // A mixer without engines agrees to pieces. From then on an engine that needs whole blocks may
    // not be set, which the next line relies on.
    ASSERT_TRUE(mix.pieces());
    EXPECT_DEATH(mix.set(0, std::make_unique<TestEngine>(), settings()), "renders only whole blocks");
}

}  // namespace
