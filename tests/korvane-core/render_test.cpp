#include "korvane_core/stream/offline.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "korvane_core/midi/event.hpp"
#include "support/resident_pages.hpp"
#include "support/test_engine.hpp"

namespace {

using korvane_core::midi::Event;
using korvane_core::midi::EventKind;
using korvane_core::stream::BlockCost;
using korvane_core::stream::package;
using korvane_core::stream::render_offline_timed;
using korvane_core::stream::render_frames;
using korvane_core::stream::render_offline_watched;
using korvane_test::TestEngine;

Event note_on(double time, std::uint8_t key = 60) { return Event{EventKind::NoteOn(key, 100), time, 0}; }

TEST(RenderOffline, LengthFollowsTailAndEndsEarlyWhenIdle) {
    struct Case {
        const char* name;
        TestEngine::Source source;
        std::vector<Event> events;
        double tail;
        std::size_t frames;
        std::size_t progress_calls;
    };
    const Case cases[] = {
        // An idle engine ends after the first block, before any progress report.
        {"idle, no events", TestEngine::Source::Impulse, {}, 0.6, 1024, 0},
        // An engine that never falls silent runs to N = ceil((0 + 0.6) * 48000) + 1 = 28801.
        {"never idle, no events", TestEngine::Source::Constant, {}, 0.6, 28801, 29},
        // A held note: N = ceil(9 * 48000) + 1.
        {"held note", TestEngine::Source::Sine, {note_on(1.0)}, 8.0, 432001, 422},
        // The impulse engine is idle once its event is given and the last event is passed.
        {"impulse", TestEngine::Source::Impulse, {note_on(1.0)}, 8.0, 47 * 1024, 46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine({.source = c.source});
        std::size_t calls = 0;
        auto [l, r] = render_offline_watched(engine, c.events, 48000.0, c.tail, [&](double) {
            ++calls;
            return true;
        });
        EXPECT_EQ(l.size(), c.frames);
        EXPECT_EQ(r.size(), c.frames);
        EXPECT_EQ(calls, c.progress_calls);
        EXPECT_LE(c.frames, render_frames(c.events, 48000.0, c.tail));
    }
}

// A band's shorter part is padded to the longest: rendered with room for it, it lengthens where
// it lies, even once its silent end is cut, instead of moving the whole take.
TEST(RenderOffline, ATakeWithRoomLengthensWhereItLies) {
    TestEngine engine({.source = TestEngine::Source::Impulse});
    const std::vector<Event> events = {note_on(0.5)};
    const std::size_t room = 10 * render_frames(events, 48000.0, 1.0);
    auto [l, r] = render_offline_watched(engine, events, 48000.0, 1.0, [](double) { return true; }, room);
    auto take = package(std::move(l), std::move(r), 0.5, 1, 48000);
    ASSERT_LT(take.left.size(), room);
    const float* const left = take.left.data();
    const float* const right = take.right.data();
    take.left.resize(room, 0.0f);
    take.right.resize(room, 0.0f);
    EXPECT_EQ(take.left.data(), left);
    EXPECT_EQ(take.right.data(), right);
}

TEST(RenderOffline, EventsLandInTheirBlockAtTheirOffset) {
    struct Case {
        double time;
        double rate;
        std::uint64_t frame;
    };
    const Case cases[] = {
        {1.0, 48000.0, 48000},     // block 47104, offset 896
        {0.01, 44100.0, 441},      // 441.0 stays 441
        {0.0000113, 44100.0, 0},   // 0.498 rounds down
        {-0.5, 48000.0, 0},        // before the start: the first frame
        {1024.0 / 48000.0, 48000.0, 1024},  // first frame of the second block, not the last of the first
        {0.25, 2.0, 1},            // half a frame rounds away from zero
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.time << " s at " << c.rate);
        TestEngine engine({.rate = c.rate, .source = TestEngine::Source::Impulse});
        const std::vector<Event> events = {note_on(c.time)};
        render_offline_watched(engine, events, c.rate, 0.1, [](double) { return true; });
        ASSERT_EQ(engine.applied().size(), 1u);
        EXPECT_EQ(engine.applied()[0].absolute_frame, c.frame);
        EXPECT_EQ(engine.applied()[0].offset, c.frame % 1024);
    }
}

TEST(RenderOffline, EventsKeepTheirChannelAndListOrder) {
    TestEngine engine({.source = TestEngine::Source::Impulse});
    const std::vector<Event> events = {
        {EventKind::Sustain(127), 0.001, 3},
        {EventKind::NoteOn(60, 90), 0.001, 5},
        {EventKind::NoteOff(60), 0.001, 5},
    };
    render_offline_watched(engine, events, 48000.0, 0.0, [](double) { return true; });
    ASSERT_EQ(engine.applied().size(), 3u);
    EXPECT_EQ(engine.applied()[0].channel, 3);
    EXPECT_EQ(engine.applied()[1].kind, EventKind::NoteOn(60, 90));
    EXPECT_EQ(engine.applied()[2].kind, EventKind::NoteOff(60));
}

TEST(RenderOffline, ProgressReachesOneAndAStopIsHonoured) {
    TestEngine engine;  // a held note: never idle
    const std::vector<Event> events = {note_on(0.5)};
    std::vector<double> seen;
    render_offline_watched(engine, events, 48000.0, 1.0, [&](double f) {
        seen.push_back(f);
        return true;
    });
    ASSERT_FALSE(seen.empty());
    // The last event lies at frame 24000: the block ending at 24576 is the first to pass it.
    EXPECT_DOUBLE_EQ(seen.front(), 1024.0 / 24000.0);
    EXPECT_LT(seen[22], 1.0);
    for (std::size_t i = 23; i < seen.size(); ++i) EXPECT_EQ(seen[i], 1.0);
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);

    TestEngine stopped;
    std::size_t calls = 0;
    auto [l, r] = render_offline_watched(stopped, events, 48000.0, 1.0, [&](double) { return ++calls < 1; });
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(l.size(), 1024u);
    EXPECT_EQ(r.size(), 1024u);
}

TEST(RenderOffline, AFarLastEventHoldsOnlyWhatWasRenderedAndChangesNoSample) {
    // Ten hours at 48 kHz would be gigabytes if the room reserved for them were memory: it is
    // address space until the render reaches it.
    TestEngine far;
    const std::vector<Event> far_events = {note_on(0.0), note_on(36000.0, 61)};
    auto [fl, fr] = render_offline_watched(far, far_events, 48000.0, 8.0, [](double) { return false; });
    EXPECT_EQ(fl.size(), 1024u);
    EXPECT_GE(fl.capacity(), std::size_t{48000} * 3600);
    for (const auto* channel : {&fl, &fr}) {
        EXPECT_LE(korvane_test::resident_pages(channel->data(), channel->capacity() * sizeof(float)), 16)
            << "pages the render never reached are resident";
    }

    // The whole expected length is reserved: the take is never moved while it grows, and each
    // sample is the engine's.
    TestEngine::Options steady{.rate = 1000.0, .level = 0.25f, .source = TestEngine::Source::Constant};
    TestEngine engine(steady);
    const std::vector<Event> events = {note_on(400.0)};
    auto [l, r] = render_offline_watched(engine, events, 1000.0, 0.5, [](double) { return true; });
    ASSERT_EQ(l.size(), 400501u);
    EXPECT_GE(l.capacity(), 400501u);
    for (std::size_t i = 0; i < l.size(); ++i) {
        ASSERT_EQ(l[i], 0.25);
        ASSERT_EQ(r[i], 0.25);
    }
}

TEST(RenderOfflineTimed, OneRecordPerBlockWithItsNotesAndVoices) {
    // Block 0: seven notes and a note-on at velocity 0 (counted: it is a note-on as handed over);
    // block 2: every key released, after which the engine falls idle and ends the render.
    std::vector<Event> events;
    for (std::uint8_t k = 60; k < 67; ++k) events.push_back(note_on(0.001, k));
    events.push_back({EventKind::NoteOn(70, 0), 0.001, 0});
    for (std::uint8_t k = 60; k < 67; ++k) events.push_back({EventKind::NoteOff(k), 2100.0 / 48000.0, 0});

    TestEngine engine;
    std::vector<BlockCost> costs;
    auto [l, r] = render_offline_timed(engine, events, 48000.0, 5.0, &costs);
    ASSERT_EQ(l.size(), 3u * 1024u);  // ended on silence after block 2, which is recorded too
    ASSERT_EQ(costs.size(), 3u);
    EXPECT_EQ(costs[0].note_ons, 8u);
    EXPECT_EQ(costs[0].voices, 7u);
    EXPECT_EQ(costs[1].note_ons, 0u);
    EXPECT_EQ(costs[1].voices, 7u);
    EXPECT_EQ(costs[2].note_ons, 0u);  // note-offs are not counted
    EXPECT_EQ(costs[2].voices, 0u);
    for (const auto& c : costs) EXPECT_TRUE(std::isfinite(c.load) && c.load >= 0.0f);

    // The same render without records gives the same samples.
    TestEngine plain;
    auto [pl, pr] = render_offline_timed(plain, events, 48000.0, 5.0, nullptr);
    EXPECT_EQ(pl, l);
    EXPECT_EQ(pr, r);
}

TEST(RenderOfflineTimed, LoadIsTheEngineTimeOverTheBlockAndVoicesAreHeld) {
    // An engine that takes at least 3 ms a block and claims more voices than a record holds.
    struct Slow : TestEngine {
        Slow() : TestEngine({.source = TestEngine::Source::Constant}) {}
        void process(std::span<float> left, std::span<float> right) noexcept override {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            TestEngine::process(left, right);
        }
        std::size_t active_voices() noexcept override { return 70000; }
    } engine;
    std::vector<BlockCost> costs;
    // total = ceil(0.03 × 48000) = 1440: two blocks, cut to 1441 frames.
    auto [l, r] = render_offline_timed(engine, {}, 48000.0, 0.03, &costs);
    EXPECT_EQ(l.size(), 1441u);
    ASSERT_EQ(costs.size(), 2u);
    for (const auto& c : costs) {
        EXPECT_GE(c.load, 0.003f / (1024.0f / 48000.0f));
        EXPECT_EQ(c.voices, 65535u);
        EXPECT_EQ(c.note_ons, 0u);
    }
}

TEST(Package, TrimsTrailingSilenceButNotBelowTheMinimum) {
    struct Case {
        const char* name;
        double min_seconds;
        std::size_t kept;
    };
    // 48000 loud frames, then 30000 frames under -90 dB (one of them NaN, which counts as quiet).
    std::vector<float> l(78000, 0.0f), r(78000, 0.0f);
    for (std::size_t i = 0; i < 48000; ++i) l[i] = 0.5;
    r[47999] = -0.75;
    for (std::size_t i = 48000; i < 78000; ++i) r[i] = 3.0e-5f;
    l[60000] = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"trimmed to the last loud frame", 0.0, 48000},
        {"min_seconds keeps some", 1.5, 72000},
        {"min_seconds past the input keeps all", 78000.0 / 48000.0, 78000},
        {"longer min_seconds than the input", 3.0, 78000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> left = l, right = r;
        const float* const held = left.data();
        auto out = package(std::move(left), std::move(right), c.min_seconds, 7, 48000);
        EXPECT_EQ(out.left.data(), held) << "the take was copied";
        EXPECT_EQ(out.left.size(), c.kept);
        EXPECT_EQ(out.right.size(), c.kept);
        EXPECT_DOUBLE_EQ(out.seconds, static_cast<double>(c.kept) / 48000.0);
        EXPECT_NEAR(out.peak_db, 20.0 * std::log10(0.75), 1e-12);  // NaN ignored
        EXPECT_EQ(out.note_ons, 7u);
        EXPECT_EQ(out.oscillators, 0u);
        EXPECT_EQ(out.rate, 48000u);
        EXPECT_EQ(out.left[0], 0.5f);
    }
}

TEST(Package, AllZeroInputIsEmptyWithNoPeak) {
    auto out = package(std::vector<float>(5000, 0.0f), std::vector<float>(5000, 0.0f), 0.0, 0, 44100);
    EXPECT_TRUE(out.left.empty());
    EXPECT_TRUE(out.right.empty());
    EXPECT_EQ(out.seconds, 0.0);
    EXPECT_EQ(out.peak_db, -std::numeric_limits<double>::infinity());
}

TEST(PackageDeathTest, ChannelsOfDifferentLengthsStop) {
    EXPECT_DEATH(package(std::vector<float>(3), std::vector<float>(4), 0.0, 0, 48000), "differ in length");
}

}  // namespace
