#include <gtest/gtest.h>

#include "korvane/compare/position.hpp"

namespace {

using namespace korvane::compare;

TEST(ComparePosition, HeardPositionTakesThePlayersLeadOff) {
    struct Case {
        std::uint64_t position, length, gap, heard, rendered, expected;
    };
    // length 1000, gap 24000, ahead 300 (rendered 1300, heard 1000).
    for (const Case c : {Case{500, 1000, 24000, 1000, 1300, 200},
                         Case{100, 1000, 24000, 1000, 1300, 1000},  // -200 wraps to 24800, in the gap
                         Case{1300, 1000, 24000, 1000, 1300, 1000},  // 1000: the gap's first frame
                         Case{0, 1000, 24000, 1000, 1300, 1000},     // -300 wraps into the gap
                         Case{0, 1000, 100, 0, 1050, 50},            // -1050 wraps past the gap into the piece
                         Case{700, 1000, 24000, 2000, 1500, 700},    // heard ahead of rendered: no lead
                         Case{5, 0, 0, 0, 0, 0}}) {                  // empty loop: period 1
        EXPECT_EQ(heard_position(c.position, c.length, c.gap, c.heard, c.rendered), c.expected) << c.position;
    }
}

TEST(ComparePosition, JumpStaysInsideThePiece) {
    struct Case {
        std::uint64_t now;
        double seconds;
        std::uint64_t length;
        std::int64_t expected;
    };
    const double rate = 48000.0;
    for (const Case c : {Case{96000, -5.0, 480000, 0},            // two seconds in, back 5 s
                         Case{480000 - 48000, 5.0, 480000, 479999},  // one second before the end
                         Case{96000, 5.0, 480000, 336000},
                         Case{96000, -1.5, 480000, 24000},
                         Case{0, 5.0, 0, 0}, Case{0, -5.0, 0, 0}}) {
        EXPECT_EQ(jump_target(c.now, c.seconds, rate, c.length), c.expected) << c.now << " " << c.seconds;
    }
}

TEST(ComparePosition, TimelineColumnToFrame) {
    const CellRect line{10, 5, 101, 1};  // 100 steps from the first column to the last
    struct Case {
        std::uint16_t column;
        CellRect timeline;
        std::uint64_t length;
        std::optional<std::int64_t> expected;
    };
    for (const Case c : {Case{10, line, 1001, 0}, Case{110, line, 1001, 1000}, Case{60, line, 1001, 500},
                         Case{3, line, 1001, 0},             // left of the timeline
                         Case{200, line, 1001, 1000},        // right of it
                         Case{61, line, 10, 4},              // (10 - 1) × 0.51, truncated
                         Case{11, CellRect{10, 0, 2, 1}, 100, 99},  // narrow: divisor 1
                         Case{60, line, 0, std::nullopt}}) {
        EXPECT_EQ(timeline_frame(c.column, c.timeline, c.length), c.expected) << c.column;
    }
}

TEST(ComparePosition, MidiPlaysOnlyWhileItsVersionIsHeard) {
    struct Case {
        std::size_t selected;
        bool paused;
        std::uint64_t position;
        std::optional<double> expected;
    };
    // Three versions, the MIDI one last; length 48000, gap 24000, a lead of 4800 frames.
    for (const Case c : {Case{2, false, 28800, 0.5}, Case{1, false, 28800, std::nullopt},
                         Case{2, true, 28800, std::nullopt},
                         Case{2, false, 60000, std::nullopt},  // heard 55200: in the gap
                         Case{2, false, 0, std::nullopt},      // -4800 wraps into the gap
                         Case{2, false, 4800, 0.0}}) {
        EXPECT_EQ(midi_position(c.selected, c.paused, 2, c.position, 48000, 24000, 10000, 14800, 48000.0), c.expected)
            << c.selected << " " << c.paused << " " << c.position;
    }
}

TEST(ComparePosition, SourceReadsTheSharedCells) {
    korvane::clips::ClipControl control(48000, 24000);
    auto clock = std::make_shared<korvane::player::OutputClock>(48000.0, true);  // host mode: frames taken
    auto stats = std::make_shared<korvane::player::Stats>();
    auto source = position_source(control.cells(), control.length(), control.gap(), 1, clock, stats, 48000.0);
    control.cells()->position.store(24000);
    EXPECT_EQ(source(), std::nullopt);  // version 0 selected
    control.select(1);
    EXPECT_EQ(source(), 0.5);
    clock->take(4800);
    stats->frames_rendered.store(9600);  // 4800 rendered and not heard
    EXPECT_EQ(source(), 0.4);
    control.set_paused(true);
    EXPECT_EQ(source(), std::nullopt);
}

}  // namespace
