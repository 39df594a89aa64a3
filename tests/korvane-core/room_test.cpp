/*
 * Feeds noise bursts and silence through a stereo reverb room and checks what comes out and when
 * the room goes to sleep. The helpers make the signals and drive the room call by call; a room
 * overwrites its input with the result and carries its tail from one call to the next, so rooms
 * under comparison are built alike and get the same sound in the same order. The remaining tests
 * check the guard length worked out from a response, a room built from knob values, allocations
 * during a run, and the stop on blocks that are too short.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "korvane_core/params/params.hpp"
#include "korvane_base/splitmix.hpp"
#include "korvane_core/stream/room.hpp"
#include "support/alloc_counter.hpp"

namespace room = korvane_core::stream::room;
using korvane_core::dsp::ReverbSpec;

namespace {

constexpr std::size_t kBlock = 1024;

// Each pair is a length in blocks and one constant level, so a block's peak is known: {5, 1.0f}
// gives 5120 samples of 1.0.
std::vector<float> blocks_of(std::initializer_list<std::pair<std::size_t, float>> runs) {
    std::vector<float> x;
    for (const auto& [count, peak] : runs) x.insert(x.end(), count * kBlock, peak);
    return x;
}

// The same seed gives the same samples again, so a failing comparison can be repeated.
std::vector<float> noise(std::size_t n, std::uint64_t seed) {
    korvane_base::SplitMix64 rng(seed);
    std::vector<float> x(n);
    for (auto& v : x) v = static_cast<float>(rng.uniform() - 0.5);
    return x;
}

// Runs a stereo signal through a room in blocks, or in pieces cycling through the given sizes.
std::pair<std::vector<float>, std::vector<float>> run(room::Room& r, std::vector<float> l, std::vector<float> rr,
                                                      const std::vector<std::size_t>& pieces) {
    // The vectors are copies, so the caller's input survives the in-place processing and can feed
    // a second room.
    std::size_t at = 0, turn = 0;
    while (at < l.size()) {
        // Without pieces the length must be a multiple of 1024, as the last block is not
        // shortened; with pieces the last one is cut to what is left. The right channel must be at
        // least as long as the left.
        const std::size_t n = pieces.empty() ? kBlock : std::min(pieces[turn++ % pieces.size()], l.size() - at);
        r.run(std::span(l).subspan(at, n), std::span(rr).subspan(at, n), !pieces.empty());
        at += n;
    }
    return {l, rr};
}

}  // namespace

TEST(RoomGuard, LengthsFromBlockPeaks) {
    struct Case {
        const char* what;
        std::vector<float> response;
        std::size_t window;
        std::size_t expect;
    };
    // Ten blocks of window; an echo at block 30 after 25 blocks 54 dB down.
    auto echo = blocks_of({{5, 1.0f}, {25, 0.002f}, {1, 0.5f}, {9, 0.01f}});
    auto echo_nan = echo;
    // Sample 5 of block 27 lies inside the quiet gap, blocks 5 to 29. If a NaN counted as loud, it
    // would break the gap up.
    echo_nan[27 * kBlock + 5] = std::numeric_limits<float>::quiet_NaN();
    // 0.06 is 24 dB under the opening 1.0 but just 18 dB under the echo's 0.5, so the echo does
    // not stretch the guard past the window.
    auto shallow_gap = blocks_of({{5, 1.0f}, {25, 0.06f}, {1, 0.5f}, {9, 0.01f}});
    // Expected lengths are whole blocks, rounded up: a window of 9600 is 9.4 blocks and gives 10,
    // and a response of 3073 samples gives 4. The echo in block 30 gives 31, enough to take in its
    // own block but not the nine quiet ones after it.
    const Case cases[] = {
        {"empty", {}, 9600, 0},
        {"one sample", {0.5f}, 9600, kBlock},
        {"shorter than the window", std::vector<float>(3 * kBlock + 1, 0.1f), 9600, 4 * kBlock},
        {"plain decay", blocks_of({{20, 1.0f}, {20, 0.1f}, {10, 0.001f}}), 9600, 10 * kBlock},
        {"window 0 counts as one block", blocks_of({{20, 1.0f}, {20, 0.1f}}), 0, kBlock},
        {"echo after a quiet gap", echo, 10 * kBlock, 31 * kBlock},
        {"NaN is ignored", echo_nan, 10 * kBlock, 31 * kBlock},
        {"a gap less than 20 dB down", shallow_gap, 10 * kBlock, 10 * kBlock},
    };
    for (const auto& c : cases) EXPECT_EQ(room::guard(c.response, c.window), c.expect) << c.what;
}

TEST(Room, BuiltFromKnobs) {
    korvane_core::params::Params p;
    auto off = room::build(p.values, 48000, 7);
    EXPECT_FALSE(off.room);
    EXPECT_EQ(off.description, "off");

    // The other knobs stay at their defaults, which the description shows, with the predelay in
    // seconds.
    ASSERT_TRUE(p.set("reverb_amount", 0.5));
    auto on = room::build(p.values, 16000, 7);
    ASSERT_TRUE(on.room);
    EXPECT_EQ(on.description,
              "ReverbSpec { amount: 0.5, decay: 1.6, size: 0.5, predelay: 0.012, brightness: 0.5, character: 15 } "
              "at 16000 seed 7");
    EXPECT_FLOAT_EQ(on.room->wet(), 0.4f);
    EXPECT_EQ(on.room->dry(), 1.0f);
    EXPECT_TRUE(on.room->stage().cross());
    // 3200 samples are 0.2 s at 16000.
    EXPECT_EQ(on.room->quiet_need(), 3200u);
    EXPECT_GE(on.room->silent_need(), 3200u);
    EXPECT_EQ(room::description(ReverbSpec{0.5, 1.6, 0.5, 0.012, 0.5, 0}, 44100.5, 3),
              "ReverbSpec { amount: 0.5, decay: 1.6, size: 0.5, predelay: 0.012, brightness: 0.5, character: 0 } "
              "at 44100.5 seed 3");

    // The amount of 0.5 is still set, so a room is built; character 0 gives the generic response,
    // which has no cross paths between the ears.
    ASSERT_TRUE(p.set("reverb_character", 0));
    EXPECT_FALSE(room::build(p.values, 16000, 7).room->stage().cross());
}

TEST(Room, PiecesSoundLikeBlocks) {
    // Two blocks of noise, then silence past the 16384-sample seam of the late part.
    const std::size_t n = 40 * kBlock;
    auto l = noise(n, 1), r = noise(n, 2);
    std::fill(l.begin() + 2 * kBlock, l.end(), 0.0f);
    std::fill(r.begin() + 2 * kBlock, r.end(), 0.0f);
    // Character 0 takes the parallel form and 9, a named room, the cross form, so both are
    // compared.
    for (const ReverbSpec spec : {ReverbSpec{0.5, 1.6, 0.5, 0.012, 0.5, 0}, ReverbSpec{0.5, 2.0, 0.4, 0.005, 0.35, 9}}) {
        room::Room blocks(spec, 16000, 5), pieces(spec, 16000, 5);
        const auto want = run(blocks, l, r, {});
        // One cycle is 2690 samples, not a multiple of 1024, so the calls begin and end at
        // changing places within a block.
        const auto got = run(pieces, l, r, {1, 37, 128, 1000, 1024, 500});
        float peak = 0, worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
            peak = std::max({peak, std::fabs(want.first[i]), std::fabs(want.second[i])});
            // The largest difference over both channels is held against the peak: a peak of 0.5
            // allows 5e-6.
            worst = std::max({worst, std::fabs(want.first[i] - got.first[i]), std::fabs(want.second[i] - got.second[i])});
        }
        EXPECT_GT(peak, 0.1f) << spec.character;
        EXPECT_LT(worst, 1e-5f * peak) << spec.character;
        // The tail reaches past the seam.
        EXPECT_NE(want.first[30 * kBlock], 0.0f) << spec.character;
    }
}

TEST(Room, SleepsAfterItsTailAndRestartsClean) {
    const ReverbSpec spec{0.5, 1.6, 0.5, 0.012, 0.5, 0};
    room::Room r(spec, 16000, 9);
    const auto burst_l = noise(kBlock, 3), burst_r = noise(kBlock, 4);
    const std::vector<float> zeros(kBlock, 0.0f);

    auto first = burst_l, first_r = burst_r;
    r.run(first, first_r, false);
    EXPECT_FALSE(r.asleep());
    std::vector<float> heard;  // the first tail blocks, to compare with the restart
    std::size_t silent_blocks = 0;
    // The limit of 1000 blocks, 64 s at 16000, turns a room that never sleeps into a failed
    // assertion instead of an endless loop.
    while (!r.asleep() && silent_blocks < 1000) {
        auto l = zeros, rr = zeros;
        r.run(l, rr, false);
        ++silent_blocks;
        if (silent_blocks <= 4) heard.insert(heard.end(), l.begin(), l.end());
    }
    ASSERT_TRUE(r.asleep());
    EXPECT_FALSE(r.busy());
    // Not before the input had been silent for the guard and the output quiet for 0.2 s.
    EXPECT_GE(silent_blocks * kBlock, r.silent_need());
    // 3200 + 29000 samples come to 31.4 blocks, so sleep may come after 32 silent blocks at the
    // earliest.
    EXPECT_GE(silent_blocks * kBlock, r.quiet_need() + 29000u);  // the response is ~1.8 s long
    for (int i = 0; i < 3; ++i) {
        auto l = zeros, rr = zeros;
        r.run(l, rr, false);
        EXPECT_EQ(l, zeros);
        EXPECT_TRUE(r.asleep());
    }

    // The same sound again plays through a clean room.
    auto again = burst_l, again_r = burst_r;
    r.run(again, again_r, false);
    EXPECT_FALSE(r.asleep());
    // Anything left over from the first tail would add to this block. The tolerance allows for
    // rounding alone.
    for (std::size_t i = 0; i < kBlock; ++i) ASSERT_NEAR(again[i], first[i], 1e-6f) << i;
    for (std::size_t b = 0; b < 4; ++b) {
        auto l = zeros, rr = zeros;
        r.run(l, rr, false);
        for (std::size_t i = 0; i < kBlock; ++i) ASSERT_NEAR(l[i], heard[b * kBlock + i], 1e-6f);
    }

    // A NaN is sound: it wakes a sleeping room.
    for (int i = 0; i < 400 && !r.asleep(); ++i) {
        auto l = zeros, rr = zeros;
        r.run(l, rr, false);
    }
    ASSERT_TRUE(r.asleep());
    auto nan_block = zeros, nan_r = zeros;
    // One NaN in the left channel is enough, with the right one all zeros.
    nan_block[100] = std::numeric_limits<float>::quiet_NaN();
    r.run(nan_block, nan_r, false);
    EXPECT_FALSE(r.asleep());
}

TEST(Room, RunAllocatesNothing) {
    for (bool pieces : {false, true}) {
        room::Room r(ReverbSpec{0.3, 0.4, 0.2, 0.0, 0.5, 2}, 16000, 1);
        const auto sound = noise(kBlock, 5);
        std::vector<float> l(kBlock), rr(kBlock);
        const std::size_t n = pieces ? 128 : kBlock;
        // Counting starts after the room and all buffers exist, so the tally covers the loop
        // alone.
        korvane_test::CountAllocations count;
        // Sound, then silence until the room has put its convolvers to rest.
        for (int i = 0; i < 400 && !(i > 8 && r.asleep()); ++i) {
            // The room wrote its output into these buffers in the last round, so they are filled
            // anew each time. Rounds 0 to 8 carry sound and the later ones silence; at 128 samples
            // a round, the 391 silent ones last about 3.1 s, which must be enough for the room to
            // fall asleep.
            std::copy(sound.begin(), sound.end(), l.begin());
            std::copy(sound.begin(), sound.end(), rr.begin());
            if (i > 8) {
                std::fill(l.begin(), l.end(), 0.0f);
                std::fill(rr.begin(), rr.end(), 0.0f);
            }
            r.run(std::span(l).first(n), std::span(rr).first(n), pieces);
        }
        EXPECT_EQ(count.tally(), korvane_test::Tally{}) << pieces;
        EXPECT_TRUE(r.asleep()) << pieces;
    }
}

TEST(RoomDeathTest, ShortBlocksStop) {
    room::Room r(ReverbSpec{0.3, 0.4, 0.2, 0.0, 0.5, 0}, 16000, 1);
    std::vector<float> l(1000), rr(1024);
    EXPECT_DEATH(r.run(l, rr, false), "room block shorter than 1024 frames");
    // Short pieces are allowed here, so the 200 frames on the left pass and the 100 on the right
    // cause the stop.
    EXPECT_DEATH(r.run(std::span(rr).first(200), std::span(l).first(100), true), "right channel shorter");
}
