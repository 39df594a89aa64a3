/*
 * Checks the rules engines share, against two small engines: one that adds just the required
 * operations to the base class, and a fixture that records what it applies. Events are queued with
 * an offset, and the next render call applies them at a frame inside that block or piece. The cost
 * tests follow the counters from rendering to the call that takes them, and check the two ways of
 * adding records together. Counting depends on a process-wide switch, so those tests set it before
 * rendering. The remaining tests race threads to install a start hook and take a room out of an
 * engine.
 */
#include "korvane_core/stream/engine.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "korvane_core/midi/event_kind.hpp"
#include "support/alloc_counter.hpp"
#include "support/test_engine.hpp"

namespace {

using korvane_core::midi::EventKind;
using korvane_core::stream::BLOCK_FRAMES;
using korvane_core::stream::Engine;
using korvane_core::stream::StageCosts;
using korvane_test::TestEngine;

// Supplies only the four operations every engine must have, so the rest are the defaults.
class BareEngine : public Engine {
public:
    struct Given {
        std::size_t offset;
        EventKind kind;
    };
    // Events in order of arrival with their offsets unclamped. Rendering does not empty the list,
    // so it holds everything since construction.
    std::vector<Given> given;

    void event(std::size_t offset, EventKind kind) noexcept override { given.push_back({offset, kind}); }
    void process(std::span<float> left, std::span<float> right) noexcept override {
        // Stops the program when a span is shorter than a block; the short-buffer death test
        // relies on this call.
        korvane_core::stream::require_frames(left, right, BLOCK_FRAMES);
    }
    bool idle() noexcept override { return true; }
    std::size_t active_voices() noexcept override { return 0; }
};

// MEASURING is process-wide; each test that depends on it sets it and puts it back.
class Measuring {
public:
    // The exchange sets the flag and fetches the old value in one step. The destructor restores it
    // even when a failed ASSERT leaves the test early.
    explicit Measuring(bool on) : before_(korvane_core::stream::MEASURING.exchange(on)) {}
    ~Measuring() { korvane_core::stream::MEASURING.store(before_); }

private:
    bool before_;
};

TEST(EngineDefaults, WhatAnEngineDoesNotSupplyItself) {
    BareEngine e;
    EXPECT_FALSE(e.pieces());
    EXPECT_EQ(e.notes_ahead(), 0u);
    EXPECT_EQ(e.take_parts(), StageCosts{});
    EXPECT_EQ(e.last_piece(), StageCosts{});
    EXPECT_EQ(e.layers(), nullptr);
    EXPECT_FALSE(e.take_room().has_value());
    // These two give nothing back to check here, but the count of one event below also shows that
    // neither of them ended up in event().
    e.prefetch(60, 100);
    e.forget_announced();

    // event_on without an own implementation is event with the channel dropped.
    e.event_on(17, 9, EventKind::NoteOn(64, 90));
    ASSERT_EQ(e.given.size(), 1u);
    EXPECT_EQ(e.given[0].offset, 17u);
    EXPECT_EQ(e.given[0].kind, EventKind::NoteOn(64, 90));
}

TEST(EngineDefaults, PrefetchOnIgnoresTheChannel) {
    TestEngine e;  // supplies prefetch but not prefetch_on
    e.prefetch_on(3, 60, 100);
    EXPECT_EQ(e.calls().prefetches, 1u);
    EXPECT_EQ(e.last_prefetch(), (std::pair<std::uint8_t, std::uint8_t>{60, 100}));
}

TEST(EngineDeathTest, WholeBlockEngineStopsOnPieces) {
    BareEngine e;
    std::array<float, 128> l{}, r{};
    // The statement runs in a child process, so the stop ends that child and not the test run.
    EXPECT_DEATH(e.process_piece(l, r), "not implemented: this engine renders whole blocks");
}

TEST(EngineDeathTest, ShortBuffersStopTheProgram) {
    BareEngine e;
    // 1000 frames are fewer than the 1024 of a block.
    std::array<float, 1000> l{}, r{};
    EXPECT_DEATH(e.process(l, r), "shorter than the frames");
}

TEST(EngineOffsets, ClampedIntoTheBlockOrPiece) {
    struct Case {
        std::size_t offset;
        std::size_t piece;  // 0: a whole block through process
        std::size_t frame;
    };
    // An offset past the end lands on the last frame: 5000 becomes 1023 in a whole block, 700
    // becomes 127 in a piece of 128 and 0 in a piece of one frame.
    const Case cases[] = {
        {0, 0, 0}, {1023, 0, 1023}, {1024, 0, 1023}, {5000, 0, 1023},
        {0, 128, 0}, {127, 128, 127}, {128, 128, 127}, {700, 128, 127}, {700, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " piece " << c.piece);
        TestEngine e({.source = TestEngine::Source::Impulse, .renders_pieces = true});
        std::vector<float> l(BLOCK_FRAMES), r(BLOCK_FRAMES);
        e.event(c.offset, EventKind::NoteOn(60, 127));
        if (c.piece == 0) {
            e.process(l, r);
        } else {
            // A piece is as long as the spans passed in, so the buffers are cut to size before the
            // call.
            l.resize(c.piece);
            r.resize(c.piece);
            e.process_piece(l, r);
        }
        ASSERT_EQ(e.applied().size(), 1u);
        EXPECT_EQ(e.applied()[0].frame_in_block, c.frame);
        // The sound lands on that frame too, not just the bookkeeping.
        EXPECT_EQ(l[c.frame], 0.5f);
    }
}

TEST(TestEngineFixture, RendersEventsWithoutAllocating) {
    // Mixer and player tests count allocations around engines built on this fixture.
    TestEngine e({.renders_pieces = true});
    std::array<float, BLOCK_FRAMES> l{}, r{};
    // One block is rendered before counting starts, so the tally covers just the loop. It queues
    // no events and adds nothing to the 24 applied below.
    e.process(l, r);
    korvane_test::CountAllocations count;
    for (int b = 0; b < 8; ++b) {
        // Queued first but applied last, because events go by offset. In the 128-frame rounds 900
        // is clamped to 127, which still comes after 5.
        e.event(900, EventKind::NoteOff(60));
        e.event(5, EventKind::NoteOn(60, 100));
        e.event(5, EventKind::Sustain(127));
        if (b % 2 == 0) {
            e.process(l, r);
        } else {
            e.process_piece(std::span(l).first(128), std::span(r).first(128));
        }
    }
    EXPECT_EQ(count.tally(), korvane_test::Tally{});
    ASSERT_EQ(e.applied().size(), 24u);
    EXPECT_EQ(e.applied()[0].kind, EventKind::NoteOn(60, 100));
    EXPECT_EQ(e.applied()[1].kind, EventKind::Sustain(127));
    EXPECT_EQ(e.applied()[2].kind, EventKind::NoteOff(60));
}

TEST(EngineOffsets, SameOffsetKeepsTheOrderGiven) {
    TestEngine e;
    std::array<float, BLOCK_FRAMES> l{}, r{};
    // The two events at 10 must stay in this order: swapped, the release would come before its own
    // note, which would then keep sounding.
    e.event(10, EventKind::NoteOn(60, 100));
    e.event(3, EventKind::Sustain(127));
    e.event(10, EventKind::NoteOff(60));
    e.process(l, r);
    ASSERT_EQ(e.applied().size(), 3u);
    EXPECT_EQ(e.applied()[0].kind, EventKind::Sustain(127));
    EXPECT_EQ(e.applied()[1].kind, EventKind::NoteOn(60, 100));
    EXPECT_EQ(e.applied()[2].kind, EventKind::NoteOff(60));
}

TEST(StageCostsRules, PiecesAddUpWithPeaksAndEnginesCombineWithLargestBlocks) {
    auto a = StageCosts::from_counters({10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 40, 7, 2, 1, 1, 0, 1, 3, 2, 0, 0});
    auto b = StageCosts::from_counters({5, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 30, 9, 1, 1, 0, 0, 1, 2, 1, 0, 0});

    // Copies are changed so that a stays intact for the second half. Counting positions from 0, 11
    // and 12 keep the larger value (40 and 30 give 40, 7 and 9 give 9), and the others are added.
    StageCosts within = a;
    within.add_piece(b);
    EXPECT_EQ(within.counters(),
              (std::array<std::uint64_t, 22>{15, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 40, 9, 3, 2, 1, 0, 2, 5, 3, 0, 0}));

    // Here positions 11 and 12 are added (40 + 30 = 70, 7 + 9 = 16), while position 14 takes the
    // larger value, so 1 and 1 stay 1.
    StageCosts across = a;
    across.combine(b);
    EXPECT_EQ(across.counters(),
              (std::array<std::uint64_t, 22>{15, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 70, 16, 3, 1, 1, 0, 2, 5, 3, 0, 0}));

    // The positions are the record's fields in the statistics log's order.
    EXPECT_EQ(a.voices_ns, 10u);
    EXPECT_EQ(a.partials, 40u);
    EXPECT_EQ(a.blocks, 1u);
    EXPECT_EQ(a.note_starts, 2u);
}

TEST(StageCostsRules, TakePartsClearsTheRecord) {
    Measuring on(true);
    TestEngine e;
    std::array<float, BLOCK_FRAMES> l{}, r{};
    e.event(0, EventKind::NoteOn(60, 100));
    // The note starts in the first of the two blocks. The total therefore holds one start, while
    // the last piece, the second block, holds none.
    e.process(l, r);
    e.process(l, r);
    const auto first = e.take_parts();
    EXPECT_EQ(first.blocks, 2u);
    EXPECT_EQ(first.note_starts, 1u);
    EXPECT_EQ(e.last_piece().blocks, 1u);
    EXPECT_EQ(e.last_piece().note_starts, 0u);
    EXPECT_EQ(e.take_parts(), StageCosts{});
}

TEST(StageCostsRules, NothingIsCountedWhileMeasuringIsOff) {
    Measuring off(false);
    TestEngine e;
    std::array<float, BLOCK_FRAMES> l{}, r{};
    e.event(0, EventKind::NoteOn(60, 100));
    // With measuring on, this would count one block and one note start.
    e.process(l, r);
    EXPECT_EQ(e.take_parts(), StageCosts{});
}

// The hooks add 1 and 100, so the sum tells which one ran and how many times.
std::atomic<int> hook_calls{0};
void hook_a() { hook_calls.fetch_add(1); }
void hook_b() { hook_calls.fetch_add(100); }

TEST(SoundThreadStart, OnlyTheFirstInstallationCountsEvenUnderRaces) {
    korvane_core::stream::SoundThreadStart start;
    start.call();  // nothing installed: nothing happens
    EXPECT_EQ(start.get(), nullptr);

    // Atomic because the threads add to it at the same time.
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { winners += start.set(i % 2 ? hook_a : hook_b) ? 1 : 0; });
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);

    // Which hook won depends on the race, so it is read back. The other one is then offered, to
    // show that a late set is refused and replaces nothing.
    const auto installed = start.get();
    EXPECT_FALSE(start.set(installed == hook_a ? hook_b : hook_a));
    EXPECT_EQ(start.get(), installed);
    hook_calls = 0;
    start.call();
    EXPECT_EQ(hook_calls.load(), installed == hook_a ? 1 : 100);
}

TEST(RoomHandOver, TheHandOverCarriesDescriptionAndLevel) {
    TestEngine e({.room_description = "hall 2.0", .room_level = 0.2f});
    auto given = e.take_room();
    ASSERT_TRUE(given.has_value());
    EXPECT_EQ(given->description, "hall 2.0");
    EXPECT_EQ(given->room, nullptr);
    EXPECT_EQ(given->level, 0.2f);
    // Moves the contents out of the optional, so from here on the description is read from moved,
    // not from given.
    auto moved = std::move(*given);
    EXPECT_EQ(moved.description, "hall 2.0");
}

}  // namespace
