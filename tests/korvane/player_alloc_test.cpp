/*
 * Checks that a set of player operations, from ring transfers to MIDI parsing, makes no heap
 * allocation. Whatever may allocate, such as constructing the objects and filling the channel,
 * happens before the counter object exists; the operations then run once or in loops and the count
 * must still be 0.
 */
#include <array>
#include <cstdint>

#include <gtest/gtest.h>

#include "korvane/chan/channel.hpp"
#include "korvane/player/keys.hpp"
#include "korvane/player/live_event.hpp"
#include "korvane/player/output_clock.hpp"
#include "korvane/player/parse_midi.hpp"
#include "korvane/player/spsc_ring.hpp"
#include "korvane/player/stats.hpp"
#include "korvane/player/velocity_table.hpp"
#include "korvane/player/wake_counter.hpp"
#include "support/alloc_counter.hpp"

namespace {

using korvane_core::midi::EventKind;

TEST(PlayerAudioSide, AllocatesAndFreesNothing) {
    korvane::player::SpscRing<float> ring(26496);
    auto [tx, rx] = korvane::chan::channel<korvane::player::LiveEvent>();
    // Sent before counting starts, so only the receiving side is measured.
    for (std::uint64_t i = 0; i < 1000; ++i) tx.send({i, 0, EventKind::NoteOn(60, 100)});
    korvane::player::Keys keys;
    korvane::player::Stats stats;
    korvane::player::OutputClock clock(48000.0, false);
    korvane::player::WakeCounter wake;
    korvane::player::VelocityTable velocities;
    korvane::player::PeriodRecord record;
    std::array<float, 2048> block{};
    const std::array<std::uint8_t, 3> all_off{0xB0, 123, 0};

    korvane_test::CountAllocations count;
    std::uint64_t sink = 0;
    // 100 blocks of 2048 floats are 204800 in all, far more than the 26496 the ring is built for,
    // so its storage has to be reused.
    for (int i = 0; i < 100; ++i) {
        sink += ring.push(block);
        sink += ring.pop(block);
    }
    while (auto e = rx.try_receive()) sink += e->time;
    keys.send({1, 60, 1});
    stats.raise_peaks(0.5f, 0.25f);
    stats.raise_limiting(1.5f);
    stats.add_dropout(77);
    stats.publish_record(record);
    stats.note_fill(256);
    stats.late_events.fetch_add(1);
    clock.take(256);
    clock.publish_now();
    sink += clock.now();
    wake.bump();
    sink += velocities.map_note_on(90);
    // Controller 123 expands to a release of every key and pedal, 91 events, and even that result
    // must not use the heap.
    sink += korvane::player::parse_midi(all_off).size();
    EXPECT_EQ(count.count(), 0u);
    EXPECT_GT(sink, 0u);
}

}  // namespace
