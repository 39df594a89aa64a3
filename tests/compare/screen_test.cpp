/*
 * Checks what draw makes of a ScreenState without a terminal: the text and styles of its lines,
 * the hit areas for the mouse and the rectangle of the timeline. A test takes a state from a fresh
 * Fixture, changes the fields it is about, draws into a rectangle and reads the result by line and
 * span index. The indices are part of what is tested: span 0 of the piece, version and timeline
 * rows is the margin, and a second piece moves the rows below it down.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "korvane/compare/screen.hpp"

namespace {

using namespace korvane::compare;
using platform::term::Colour;
using platform::term::Line;
using platform::term::Named;
using platform::term::Style;

// Joins the spans of a line, so styles and the borders between spans are lost and need checks of
// their own.
std::string text(const Line& line) {
    std::string s;
    for (const auto& r : line) s += r.text;
    return s;
}

// A small piece: "Nocturne" with a label not beginning with its number and one that does, 10 s at 48000 Hz.
struct Fixture {
    Set set{"Nocturne", {{"03 final", "n/Nocturne_03_final.wav"}, {"2 clean", "n/Nocturne_2_clean.wav"}}, {}};
    std::vector<Overview> overviews = std::vector<Overview>(2, Overview{});
    std::vector<double> levels{-3.25, 1.0};
    // The state points at the set inside this fixture, so the fixture must outlive it. The
    // position is half of the length, 5 s of 10 s.
    ScreenState state() {
        ScreenState s;
        s.output = "test output";
        s.pieces = {"Nocturne"};
        s.set = &set;
        s.levels = levels;
        s.overviews = overviews;
        s.length = 480000;
        s.position = 240000;
        return s;
    }
};

const CellRect AREA{0, 0, 100, 30};

TEST(CompareScreen, OnePieceLayout) {
    Fixture f;
    const Drawn d = draw(f.state(), AREA);
    // The label "03 final" gets its number put in front, while "2 clean" already begins with 2 and
    // stays as it is. The level -3.25 lies exactly between two tenths and is expected as -3.2, the
    // even one.
    const std::vector<std::string> expected{
        " korvane-cli compare   test output   loudness matched",
        "",
        "  1 03 final    2 clean   ",
        " n/Nocturne_03_final.wav   (-3.2 dB to match)",
        "",
        "",  // timeline: checked below
        "  0:05.0 / 0:10.0   no origin: switching keeps the position",
        "",
        " 1-9 or \u2190 \u2192   switch version            click / drag the timeline   set the origin and play from it",
        " \u2191 \u2193          another piece             o   origin here      c   clear the origin",
        " Space        pause / resume            Enter   play from the origin again",
        " , .          back / forward 5 s        m   mark this spot (written to compare_marks.txt)     q   quit"};
    // Ends the test on a wrong count, because the loop indexes d.lines by the expected rows.
    ASSERT_EQ(d.lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (i != 5) {
            EXPECT_EQ(text(d.lines[i]), expected[i]) << i;
        }
    EXPECT_TRUE(d.lines[0][0].style.bold);
    EXPECT_EQ(d.lines[2][1].style, (Style{Named::Black, Named::Green, true}));
    EXPECT_EQ(d.lines[2][3].style, (Style{Named::White, Colour::rgb(50, 54, 66), false}));
    // The first version takes 12 columns from column 1, spaces around it included. A gap of two
    // follows, so the second starts at 1 + 12 + 2 = 15.
    EXPECT_EQ(d.hits, (std::vector<HitArea>{{{1, 2, 12, 1}, HitArea::Kind::Version, 0},
                                            {{15, 2, 9, 1}, HitArea::Kind::Version, 1}}));
    EXPECT_EQ(d.timeline, (CellRect{2, 5, 96, 1}));
}

TEST(CompareScreen, TimelineWidthsCursorAndOrigin) {
    struct Case {
        std::uint16_t width;
        std::uint64_t length, position;
        std::int64_t origin;
        std::size_t columns, cursor;
    };
    // The bar is four columns narrower than the area but held between 20 and 240: 100 gives 96,
    // 300 gives 240 instead of 296, and 3 still gives 20. A position at the very end stays on the
    // last column, 19 in a bar of 20.
    for (const Case c : {Case{24, 480000, 480000, -1, 20, 19}, Case{100, 480000, 240000, -1, 96, 48},
                         Case{300, 480000, 0, -1, 240, 0}, Case{3, 480000, 0, -1, 20, 0},
                         Case{100, 0, 0, -1, 96, 0},          // empty piece
                         Case{100, 480000, 240000, 240000, 96, 48}}) {  // origin on the cursor
        Fixture f;
        ScreenState s = f.state();
        s.length = c.length;
        s.position = c.position;
        s.origin = c.origin;
        const Drawn d = draw(s, CellRect{0, 0, c.width, 30});
        const Line& bar = d.lines[5];
        ASSERT_EQ(bar.size(), c.columns + 1) << c.width;
        EXPECT_EQ(d.timeline.width, c.columns);
        // The one case with an origin has it under the cursor, which then turns from white on blue
        // to black on yellow. The loop also proves that no other column shares the cursor's style.
        const Style cursor = c.origin >= 0 ? Style{Named::Black, Named::Yellow, false} : Style{Named::White, Named::Blue, false};
        for (std::size_t i = 0; i < c.columns; ++i)
            EXPECT_EQ(bar[i + 1].style == cursor, i == c.cursor) << c.width << " column " << i;
        if (c.length == 0) {
            EXPECT_EQ(text(d.lines[6]).substr(0, 17), "  0:00.0 / 0:00.0");
        }
    }
}

TEST(CompareScreen, GlyphsBelowThePeak) {
    struct Case {
        double db;
        const char* glyph;
    };
    // The expected heights fit a range of 48 dB below the peak in eight steps of 6 dB: -12 leaves
    // 36 dB, six eighths of a cell, and -30 leaves 18 dB, three eighths. From -48 down the cell is
    // blank.
    for (const Case c : {Case{0, "\u2588"}, Case{-1, "\u2588"}, Case{-12, "\u2586"}, Case{-30, "\u2583"}, Case{-48, " "},
                         Case{-60, " "}}) {
        Fixture f;
        f.overviews[0].fill(static_cast<float>(std::pow(10.0, c.db / 20.0)));
        f.overviews[1].fill(1.0f);  // the peak comes from another version
        // A NaN must not spoil the peak against which the glyphs are measured.
        f.overviews[1][5] = std::nanf("");
        const Drawn d = draw(f.state(), AREA);
        // Span 10 is column 9, well away from the cursor in column 48.
        EXPECT_EQ(d.lines[5][10].text, c.glyph) << c.db;
    }
}

TEST(CompareScreen, PiecesVersionLineStatusAndMidi) {
    Fixture f;
    // The levels and overviews still hold two entries each, so draw has to cope with a selected
    // version that has neither.
    f.set.versions.push_back({"3 MIDI out", "n/Nocturne.mid"});
    f.set.midi = "n/Nocturne.mid";
    ScreenState s = f.state();
    s.pieces = {"Nocturne", "Etude"};
    s.midi_version = true;
    s.version = 2;
    s.paused = true;
    s.origin = 96000;
    s.pending = "Etude";
    s.status = "no MIDI out: gone";
    Drawn d = draw(s, CellRect{0, 0, 100, 40});
    EXPECT_EQ(text(d.lines[2]), "  \u25B6 Nocturne ");
    EXPECT_EQ(text(d.lines[3]), "    Etude ");
    EXPECT_TRUE(d.lines[2][1].style.bold);
    EXPECT_EQ(d.lines[3][1].style.foreground, Colour{Named::DarkGrey});
    // Widths count columns, not bytes: the marker is three bytes in UTF-8 but one column, which
    // makes 12 with the name and its spaces.
    EXPECT_EQ(d.hits[0], (HitArea{{1, 2, 12, 1}, HitArea::Kind::Piece, 0}));
    EXPECT_EQ(d.hits[1], (HitArea{{1, 3, 9, 1}, HitArea::Kind::Piece, 1}));
    EXPECT_EQ(text(d.lines[5]), "  1 03 final    2 clean    3 MIDI out   ");
    // Hits 0 and 1 are the pieces, so this is the third version. It starts at 15 + 9 + 2 = 26.
    EXPECT_EQ(d.hits[4], (HitArea{{26, 5, 12, 1}, HitArea::Kind::Version, 2}));
    EXPECT_EQ(text(d.lines[6]),
              " n/Nocturne.mid sent to (not connected): the instrument listening there plays (its level is its own)");
    EXPECT_EQ(text(d.lines[9]), "  0:05.0 / 0:10.0   paused   origin at 0:02.0: switching jumps back there");
    // Counted from the end: the status is the last row, the loading note two above it, and the
    // last row of key help two above that.
    const std::size_t n = d.lines.size();
    EXPECT_EQ(text(d.lines[n - 5]).substr(0, 14), " 0            ");
    EXPECT_EQ(text(d.lines[n - 3]), " loading Etude ...");
    EXPECT_EQ(d.lines[n - 3][0].style.foreground, Colour{Named::Yellow});
    EXPECT_EQ(text(d.lines[n - 1]), " no MIDI out: gone");
    EXPECT_EQ(d.lines[n - 1][0].style.foreground, Colour{Named::Red});

    s.sender_port = "Midi Through Port-0";
    s.pending.reset();
    s.status = "marked: Nocturne  at 0:02.0  (heard: 3 MIDI out)";
    s.level_match = false;
    d = draw(s, CellRect{0, 0, 100, 40});
    EXPECT_EQ(text(d.lines[6]),
              " n/Nocturne.mid sent to Midi Through Port-0: the instrument listening there plays (its level is its own)");
    EXPECT_EQ(d.lines.back()[0].style.foreground, Colour{Named::Green});
    // midi_version stays true here, so the flag alone does not bring up the MIDI line: with a
    // render selected, its path is shown.
    s.version = 1;
    d = draw(s, CellRect{0, 0, 100, 40});
    EXPECT_EQ(text(d.lines[6]), " n/Nocturne_2_clean.wav");  // no gain note without matching
}

}  // namespace
