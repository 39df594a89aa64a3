/*
 * Checks what ClipEngine renders against the same frames worked out from the clips one by one. A
 * Rig joins numbered ramps, a ClipControl and an engine that reads the control's cells. Each
 * scenario posts requests between blocks, which the next unpaused block picks up, and describes
 * the expected sound in an Expect through plain and fade. The table's loop then compares the
 * samples' float bits and the published position. Further tests cover the exact ends of a
 * crossfade, an engine with no clips, and rendering without allocations or locks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "korvane/clips/clip_control.hpp"
#include "korvane/clips/clip_engine.hpp"
#include "support/alloc_counter.hpp"
#include "support/float_bits.hpp"

namespace {

using korvane::clips::Clip;
using korvane::clips::ClipControl;
using korvane::clips::ClipEngine;

// Version c's frame p reads c * 10000 + p + 1 on the left and its negative on the right, so
// every output frame tells which versions made it, from where, and in what proportion.
Clip ramp(std::size_t version, std::size_t frames) {
    Clip clip;
    for (std::size_t p = 0; p < frames; ++p) {
        // The + 1 keeps frame 0 of version 0 apart from silence. The values are whole numbers far
        // below 2^24, so floats hold them exactly: version 1 at frame 1480 reads 11481.
        const float v = static_cast<float>(version * 10000 + p + 1);
        clip.left.push_back(v);
        clip.right.push_back(-v);
    }
    return clip;
}

// The engine under test over ramps of the given lengths, with its controls.
struct Rig {
    // Members are built in the order they are declared, and the engine's initializer uses both
    // clips and control.cells(), so the engine must stay last.
    std::vector<Clip> clips;
    ClipControl control;
    ClipEngine engine;

    Rig(std::vector<std::size_t> lengths, std::uint64_t gap)
        : clips(make(lengths)), control(shortest(lengths), gap), engine(clips, control.cells(), gap) {}

    static std::vector<Clip> make(const std::vector<std::size_t>& lengths) {
        std::vector<Clip> out;
        for (std::size_t c = 0; c < lengths.size(); ++c) out.push_back(ramp(c, lengths[c]));
        return out;
    }
    // The loop's sounding length: lengths 5000 and 2000 give 2000, and an empty list gives 0.
    static std::uint64_t shortest(const std::vector<std::size_t>& lengths) {
        std::uint64_t s = lengths.empty() ? 0 : lengths[0];
        for (auto l : lengths) s = std::min<std::uint64_t>(s, l);
        return s;
    }

    // Renders `frames` frames as one block.
    std::pair<std::vector<float>, std::vector<float>> block(std::size_t frames) {
        // The buffers start at 7 so that a frame the engine fails to write shows up. A ramp is
        // never positive on the right, so a leftover 7 there can't pass for sound, nor for
        // silence.
        std::vector<float> l(frames, 7.0f), r(frames, 7.0f);
        engine.process(l, r);
        return {l, r};
    }
};

// What the listener should hear, built frame by frame from the clips: the loop runs over
// `sounding` frames of a version then `gap` frames of silence.
struct Expect {
    // A reference to the rig's clips, so the rig must outlive the Expect.
    const std::vector<Clip>& clips;
    std::uint64_t sounding;
    std::uint64_t gap;
    std::vector<float> left, right;

    // The test is against the shared sounding length, not the clip's own, so the tail of a longer
    // clip reads as silence and an empty clip is never indexed.
    float at(const std::vector<float>& channel, std::uint64_t p) const { return p < sounding ? channel[p] : 0.0f; }
    // With 3000 sounding frames and a gap of 100, frame 3099 is followed by 0.
    std::uint64_t next(std::uint64_t p) const { return p + 1 >= sounding + gap ? 0 : p + 1; }

    // `count` frames of version `v` from frame p; gives the position after them.
    std::uint64_t plain(std::size_t v, std::uint64_t p, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i, p = next(p)) {
            left.push_back(at(clips[v].left, p));
            right.push_back(at(clips[v].right, p));
        }
        return p;
    }
    // Frames k = from .. to - 1 of a crossfade from version `a` (at q when it began) to `b` (at p
    // when it began): the old one weighs (480 - k) / 480, the new one k / 480.
    void fade(std::size_t a, std::uint64_t q, std::size_t b, std::uint64_t p, std::size_t from, std::size_t to) {
        // Both positions step through the skipped frames too, each wrapping on its own, so a fade
        // can be described from its middle.
        for (std::size_t k = 0; k < from; ++k) q = next(q), p = next(p);
        for (std::size_t k = from; k < to; ++k, q = next(q), p = next(p)) {
            // The new weight is taken as 1 - g, not as k / 480, since the two can round
            // differently and the results are compared by their bits. At k = 120 the old version
            // weighs 0.75 and the new one 0.25.
            const float g = static_cast<float>(480 - k) / 480.0f;
            left.push_back(at(clips[b].left, p) * (1.0f - g) + at(clips[a].left, q) * g);
            right.push_back(at(clips[b].right, p) * (1.0f - g) + at(clips[a].right, q) * g);
        }
    }
};

struct Scenario {
    std::string name;
    std::vector<std::size_t> lengths;
    std::uint64_t gap;
    // Drives the rig, returning what it rendered (after any set-up blocks) and the expectation.
    std::function<void(Rig&, Expect&, std::vector<float>&, std::vector<float>&)> run;
    std::uint64_t position;  // published after the last block
};

void append(std::vector<float>& l, std::vector<float>& r, std::pair<std::vector<float>, std::vector<float>> b) {
    l.insert(l.end(), b.first.begin(), b.first.end());
    r.insert(r.end(), b.second.begin(), b.second.end());
}

TEST(ClipEngine, BlockScenariosAgainstTheClips) {
    const std::vector<Scenario> scenarios = {
        {"plays the first version and loops after the gap", {3000, 3000}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             // The loop is 3100 frames long, so the last of these blocks passes the wrap and ends
             // at 4096 - 3100 = 996.
             for (int b = 0; b < 4; ++b) append(l, r, rig.block(1024));
             e.plain(0, 0, 4096);
         },
         4096 - 3100},
        {"a switch keeps the spot", {3000, 3000}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             // This block just moves the position to 1000 and isn't kept, so the comparison starts
             // at the switch. The 1024 frames after it are 480 of fade and 544 of version 1 from
             // frame 1480.
             rig.block(1000);
             rig.control.select(1);
             append(l, r, rig.block(1024));
             e.fade(0, 1000, 1, 1000, 0, 480);
             e.plain(1, 1480, 544);
         },
         2024},
        {"a switch with an origin starts the new version there", {3000, 3000}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             rig.block(1000);
             // The origin moves the new version alone: the old one fades out from 1000 while the
             // new one starts at 200, and 200 + 1024 = 1224.
             rig.control.set_origin(200);
             rig.control.select(1);
             append(l, r, rig.block(1024));
             e.fade(0, 1000, 1, 200, 0, 480);
             e.plain(1, 680, 544);
         },
         1224},
        {"a seek with a switch fades from the switch's spot to the sought frame", {3000, 3000}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             rig.block(1000);
             // Both requests land in one block. The switch is applied first, which makes version 1
             // at 1000 the old side of the seek's fade, so version 0 isn't heard at all.
             rig.control.select(1);
             rig.control.request_seek(10);
             append(l, r, rig.block(600));
             e.fade(1, 1000, 1, 10, 0, 480);
             e.plain(1, 490, 120);
         },
         610},
        {"a seek at or past the end sounds the last frame once, then the gap", {3000, 3500}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             rig.block(100);
             // The target is held to 2999, the last frame of the shortest version, though version
             // 1 has 3500. The fade then runs through the gap and wraps, ending at (2999 + 480) %
             // 3100 = 379.
             rig.control.request_seek(99999);
             append(l, r, rig.block(1024));
             e.fade(0, 100, 0, 2999, 0, 480);
             e.plain(0, (2999 + 480) % 3100, 544);
         },
         (2999 + 1024) % 3100},
        {"a switch in the gap starts at the last frame, then a whole gap", {3000, 3000}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             rig.block(1024), rig.block(1024), rig.block(1000);  // at 3048, inside the gap
             rig.control.select(1);
             append(l, r, rig.block(300));
             // The old side is silent from 3048 and wraps to frame 0 after 52 frames, so it sounds
             // again inside the fade. The new side plays 2999, then 100 silent frames, then wraps
             // as well.
             e.fade(0, 3048, 1, 2999, 0, 300);
         },
         (2999 + 300) % 3100},
        {"a pause in mid-crossfade freezes it, and resuming goes on", {3000, 3000}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             rig.block(500);
             rig.control.select(1);
             append(l, r, rig.block(200));
             rig.control.set_paused(true);
             rig.control.request_seek(5);  // waits while paused
             // A paused block must write zeros and leave the position at 700, where the fade had
             // reached k = 200.
             const auto silent = rig.block(256);
             EXPECT_EQ(silent.first, std::vector<float>(256, 0.0f));
             EXPECT_EQ(silent.second, std::vector<float>(256, 0.0f));
             EXPECT_EQ(rig.control.position(), 700u);
             EXPECT_TRUE(rig.engine.idle());
             // The waiting seek is withdrawn before the pause ends; otherwise the next block would
             // jump to frame 5 instead of finishing the fade.
             rig.control.request_seek(korvane::clips::NONE);
             rig.control.set_paused(false);
             // Lifting the pause is enough to end idleness, before any block is rendered.
             EXPECT_FALSE(rig.engine.idle());
             append(l, r, rig.block(400));
             e.fade(0, 500, 1, 500, 0, 480);
             e.plain(1, 980, 120);
         },
         1100},
        {"a selection past the last version plays the last", {3000, 3000, 3000}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             // With three versions, 17 is held to index 2, and the switch fades even though
             // nothing has been played yet.
             rig.control.select(17);
             append(l, r, rig.block(1024));
             e.fade(0, 0, 2, 0, 0, 480);
             e.plain(2, 480, 544);
         },
         1024},
        {"selecting the version playing changes nothing", {3000, 3000}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             rig.control.select(0);
             append(l, r, rig.block(512));
             e.plain(0, 0, 512);
         },
         512},
        {"versions loop at the shortest; the tails are never heard", {5000, 2000}, 50,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             rig.control.select(1);
             // The loop is 2000 + 50 frames, so three blocks pass the wrap once and end at 3072 -
             // 2050 = 1022.
             append(l, r, rig.block(1024)), append(l, r, rig.block(1024)), append(l, r, rig.block(1024));
             e.fade(0, 0, 1, 0, 0, 480);
             e.plain(1, 480, 3072 - 480);
         },
         3072 % 2050},
        {"with no sound at all the position runs through the gap", {0, 0}, 1000,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             rig.control.select(1);
             // The loop is the gap alone, 1000 frames, so 1024 frames end at 24. The switch needs
             // no fade in the expectation, as both sides are silent.
             append(l, r, rig.block(1024));
             e.plain(1, 0, 1024);
         },
         24},
        {"an empty block publishes the position after a switch or seek", {3000, 3000}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             rig.block(700);
             rig.control.set_origin(40);
             rig.control.select(1);
             // A block of no frames adds nothing to the output but still applies the switch, so
             // the position reads 40 at once.
             append(l, r, rig.block(0));
             EXPECT_EQ(rig.control.position(), 40u);
             rig.control.request_seek(123);
             append(l, r, rig.block(0));
             EXPECT_EQ(rig.control.position(), 123u);
             // The crossfade then runs from the switch's target to the sought frame.
             append(l, r, rig.block(500));
             e.fade(1, 40, 1, 123, 0, 480);
             e.plain(1, 603, 20);
         },
         623},
        {"a crossfade spans blocks and a new seek restarts it from the version playing", {3000, 3000}, 100,
         [](Rig& rig, Expect& e, auto& l, auto& r) {
             rig.control.select(1);
             append(l, r, rig.block(100));
             append(l, r, rig.block(100));
             // The first fade is at k = 200 here. The seek drops what is left of version 0 and
             // starts a full fade with version 1 at 200 as the old side.
             rig.control.request_seek(2000);
             append(l, r, rig.block(600));
             e.fade(0, 0, 1, 0, 0, 200);
             e.fade(1, 200, 1, 2000, 0, 480);
             e.plain(1, 2480, 120);
         },
         2600},
    };
    // Each scenario gets its own rig, so no position, request or running fade carries over to the
    // next.
    for (const auto& s : scenarios) {
        SCOPED_TRACE(s.name);
        Rig rig(s.lengths, s.gap);
        Expect e{rig.clips, Rig::shortest(s.lengths), s.gap, {}, {}};
        std::vector<float> left, right;
        s.run(rig, e, left, right);
        EXPECT_EQ(korvane_test::float_bits(left), korvane_test::float_bits(e.left));
        EXPECT_EQ(korvane_test::float_bits(right), korvane_test::float_bits(e.right));
        EXPECT_EQ(rig.control.position(), s.position);
    }
}

// The first frame after a switch is the old material exactly, the 481st the new one exactly.
TEST(ClipEngine, CrossfadeEndsAreExact) {
    Rig rig({3000, 3000}, 100);
    rig.block(1000);
    rig.control.select(1);
    const auto [l, r] = rig.block(1024);
    // Frame 0 has the old weight 1 and reads 1001 on the left. Index 480 is past the last weighted
    // frame, k = 479, and reads 11481 from version 1.
    EXPECT_EQ(l[0], rig.clips[0].left[1000]);
    EXPECT_EQ(r[0], rig.clips[0].right[1000]);
    EXPECT_EQ(l[480], rig.clips[1].left[1480]);
    EXPECT_EQ(r[480], rig.clips[1].right[1480]);
}

// The shortest length of no clips is 0, and the engine still has to overwrite the 7s in the
// buffers with zeros.
TEST(ClipEngine, AnEngineWithoutClipsIsSilent) {
    Rig rig({}, 100);
    const auto [l, r] = rig.block(64);
    EXPECT_EQ(l, std::vector<float>(64, 0.0f));
    EXPECT_EQ(r, std::vector<float>(64, 0.0f));
}

// The engine thread's rules: a thousand blocks with switches, seeks, origins and pauses take
// no memory, give none back and wait on no lock.
TEST(ClipEngine, RendersWithoutAllocatingFreeingOrLocking) {
    Rig rig({48000, 47000, 50000, 46000}, 24000);
    // The buffers are made before counting starts, and process is called directly because
    // Rig::block makes new vectors each time.
    std::vector<float> l(1024), r(1024);
    korvane_test::CountAllocations count;
    for (int b = 0; b < 1000; ++b) {
        // The uneven steps make the requests meet in changing combinations. Index 4 is past the
        // four versions, and seeks go up to 990 * 97 = 96030, far beyond the 46000 sounding
        // frames, so the limits are used as well.
        if (b % 7 == 0) rig.control.select(static_cast<std::size_t>(b) % 5);
        if (b % 11 == 0) rig.control.request_seek(b * 97);
        // Even multiples of 13 clear the origin and odd ones set it to the block's number, so
        // switches happen both with and without one.
        if (b % 13 == 0) rig.control.set_origin(b % 26 == 0 ? korvane::clips::NONE : b);
        rig.control.set_paused(b % 17 == 0);
        rig.engine.process(l, r);
        (void)rig.engine.idle();
        (void)rig.control.position();
    }
    EXPECT_EQ(count.tally(), korvane_test::Tally{});
}

}  // namespace
