/*
 * Exercises three parts of the player without a device: the picture of lit keys, the statistics
 * and the adapter that feeds pieces from a whole-block engine. Key changes carry a frame stamp and
 * take effect when the picture is read at or after it. The statistics keep maxima that a take
 * returns and clears. The adapter is checked through the calls and events its test engine
 * recorded.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "korvane/player/in_blocks.hpp"
#include "korvane/player/keys.hpp"
#include "korvane/player/stats.hpp"
#include "support/test_engine.hpp"

namespace {

using korvane::player::KeyChange;
using korvane::player::Keys;
using korvane::player::Stats;

TEST(Keys, ChangesLightWhenHeard) {
    struct Step {
        std::vector<KeyChange> sent;
        std::uint64_t now;
        std::vector<int> lit;
        std::uint8_t sustain;
    };
    // One Keys object runs through all the steps, so state carries over: key 60, stamped 300, is
    // still pending at 250 and lights in the last step. The reset also brings sustain from 127
    // back to 0, and code 150 lights none of the 128 keys.
    const Step steps[] = {
        // A change stamped later than now stays pending.
        {{{100, 60, 1}}, 99, {}, 0},
        {{}, 100, {60}, 0},
        {{{110, 64, 1}, {110, KeyChange::SUSTAIN, 127}}, 120, {60, 64}, 127},
        // A reset at 200 darkens what was lit before it, not the key lit after it.
        {{{200, KeyChange::RESET, 0}, {201, 67, 1}, {300, 60, 1}}, 250, {67}, 0},
        {{{301, 67, 0}, {302, 150, 1}}, 400, {60}, 0},
    };
    Keys keys;
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        for (const auto& c : steps[i].sent) keys.send(c);
        const auto shown = keys.at(steps[i].now);
        std::vector<int> lit;
        for (int k = 0; k < 128; ++k)
            if (shown.lit[static_cast<std::size_t>(k)]) lit.push_back(k);
        EXPECT_EQ(lit, steps[i].lit) << "step " << i;
        EXPECT_EQ(shown.pedals[0], steps[i].sustain) << "step " << i;
    }
}

TEST(Keys, LayerSlotsKeepTheTimeOfTheirLatestNote) {
    Keys keys;
    keys.send({10, KeyChange::LAYER_0 + 2, 1});
    keys.send({20, KeyChange::LAYER_0 + 2, 1});
    // The reset leaves the layer slots alone: slot 2 still reports 20, the later of its two
    // stamps.
    keys.send({30, KeyChange::RESET, 0});
    const auto shown = keys.at(30);
    EXPECT_FALSE(shown.layers[0].present);
    EXPECT_EQ(shown.layers[2], (korvane::player::LayerHeard{true, 20}));
}

TEST(Keys, AnOverflowDarkensThePictureThenFollowsNewerChanges) {
    Keys keys;
    keys.send({0, 40, 1});
    EXPECT_TRUE(keys.at(0).lit[40]);
    // The window does not read: the ring fills with a key struck and released over and over.
    for (std::size_t i = 0; i < Keys::ROOM; ++i) keys.send({5, 50, static_cast<std::uint8_t>(i % 2 == 0)});
    // After the lost change even key 40 goes dark, though no release was sent for it. The read at
    // 10 makes room again, so key 52 gets through.
    keys.send({0, 51, 1});  // does not fit: overflow
    auto shown = keys.at(10);
    EXPECT_FALSE(shown.lit[40]);
    EXPECT_FALSE(shown.lit[51]);
    keys.send({20, 52, 1});
    shown = keys.at(20);
    EXPECT_TRUE(shown.lit[52]);
    EXPECT_FALSE(shown.lit[50]);
}

TEST(Keys, NothingIsSentWhileKeysAreOff) {
    Keys keys;
    // The flag is shared by every Keys, so it must be false again before other tests run. It is
    // already back when the picture is read, which shows that the change was dropped on sending.
    korvane::player::KEYS_OFF = true;
    keys.send({0, 60, 1});
    korvane::player::KEYS_OFF = false;
    EXPECT_FALSE(keys.at(0).lit[60]);
}

TEST(Stats, PeaksAndLimitingAreTakenOnceAndIgnoreNaN) {
    Stats stats;
    stats.raise_peaks(0.9f, 0.4f);
    // Each channel keeps its own maximum: 0.5 does not lower 0.9, and the NaN leaves 0.4 as it
    // was.
    stats.raise_peaks(0.5f, std::nanf(""));
    EXPECT_EQ(stats.take_peaks(), (std::pair{0.9f, 0.4f}));
    EXPECT_EQ(stats.take_peaks(), (std::pair{0.0f, 0.0f}));

    stats.raise_limiting(3.5f);
    stats.raise_limiting(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(stats.take_window_limiting(), 3.5f);
    EXPECT_EQ(stats.take_window_limiting(), 0.0f);
    // The reply maximum is kept apart: the window's take leaves it.
    EXPECT_EQ(stats.take_reply_limiting(), 3.5f);
}

TEST(Stats, TwoThreadsRaisingOneMaximumKeepTheLargest) {
    Stats stats;
    // One thread raises the even numbers and the other the odd ones, up to 199'998 and 199'999. A
    // raise that read and wrote in separate steps could overwrite the larger value with a smaller
    // one.
    auto raise = [&](int parity) {
        for (int i = parity; i < 200'000; i += 2) stats.raise_peaks(static_cast<float>(i), 1.0f);
    };
    std::thread a(raise, 0);
    std::thread b(raise, 1);
    a.join();
    b.join();
    EXPECT_EQ(stats.take_peaks().first, 199'999.0f);
}

TEST(Stats, DropoutListStopsAtItsRoomAndRecordsSkipABusyLock) {
    Stats stats;
    // Positions past the room are discarded and the earliest kept, so the last entry is
    // DROPOUT_ROOM - 1.
    for (std::uint64_t i = 0; i < Stats::DROPOUT_ROOM + 10; ++i) stats.add_dropout(i);
    const auto list = stats.dropout_positions();
    ASSERT_EQ(list.size(), Stats::DROPOUT_ROOM);
    EXPECT_EQ(list.back(), Stats::DROPOUT_ROOM - 1);

    // Until something is published, the record reads as measured 2.
    EXPECT_EQ(stats.record().measured, 2);
    korvane::player::PeriodRecord r;
    r.load = 417;
    r.measured = 1;
    EXPECT_TRUE(stats.publish_record(r));
    EXPECT_EQ(stats.record().load, 417u);

    stats.note_fill(480);
    stats.note_fill(128);
    EXPECT_EQ(stats.largest_fill(), 480u);
}

// InBlocks over a block-only engine that plays one-frame impulses.
struct Blocks {
    // Owned by in_blocks, so it is valid only as long as that lives; make() takes it before the
    // move empties the unique_ptr.
    korvane_test::TestEngine* engine;
    korvane::player::InBlocks in_blocks;

    static Blocks make() {
        korvane_test::TestEngine::Options o;
        o.source = korvane_test::TestEngine::Source::Impulse;
        auto e = std::make_unique<korvane_test::TestEngine>(o);
        auto* raw = e.get();
        return Blocks{raw, korvane::player::InBlocks(std::move(e))};
    }
};

TEST(InBlocks, RendersAWholeBlockEveryEightPiecesOf128) {
    auto b = Blocks::make();
    std::vector<float> l(128), r(128);
    for (int i = 0; i < 8; ++i) b.in_blocks.process_piece(l, r);
    // Eight pieces of 128 frames use up exactly one block of 1024, rendered at the first piece;
    // the ninth needs a second.
    EXPECT_EQ(b.engine->calls().processes, 1u);
    b.in_blocks.process_piece(l, r);
    EXPECT_EQ(b.engine->calls().processes, 2u);
    EXPECT_TRUE(b.in_blocks.pieces());
    EXPECT_EQ(b.in_blocks.notes_ahead(), 0u);
}

TEST(InBlocks, AnEventSoundsAtTheStartOfTheNextWholeBlock) {
    auto b = Blocks::make();
    std::vector<float> l(300), r(300);
    b.in_blocks.process_piece(l, r);  // frames 0..299, block 0 rendered
    // Block 0 already covers frames 0 to 1023, so the event waits for block 1 and reaches the
    // engine at offset 0, not 500.
    b.in_blocks.event_on(500, 3, korvane_core::midi::EventKind::NoteOn(60, 127));
    std::vector<float> out;
    for (int i = 0; i < 4; ++i) {
        b.in_blocks.process_piece(l, r);
        out.insert(out.end(), l.begin(), l.end());
    }
    // Frames 300..1499: the impulse is block 1's first frame, frame 1024.
    std::size_t first = out.size();
    // The output starts at frame 300, so the impulse is expected at index 724. If none is found,
    // first stays at 1200 and the check fails.
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] != 0.0f) {
            first = i;
            break;
        }
    EXPECT_EQ(first + 300, 1024u);
    ASSERT_EQ(b.engine->applied().size(), 1u);
    EXPECT_EQ(b.engine->applied()[0].offset, 0u);
    EXPECT_EQ(b.engine->applied()[0].channel, 3);
}

}  // namespace
