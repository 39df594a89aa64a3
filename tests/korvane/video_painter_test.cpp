/*
 * Builds a Painter from a small Song and a Look, paints one moment into a Picture and compares
 * chosen pixels with values worked out apart from the painter. Geometry and blends are computed in
 * the tests, while text is drawn a second time through Fonts and compared row by row. Most checks
 * use the vertical shape, 1080 × 1920, with the default Quarn colours. Data runs from song_of
 * through painter to frame_at, and at, painted_rows and rows_equal read the result. Later tests
 * cover build errors, repeatable frames and the size check, and the last one writes sample
 * pictures to disk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "korvane/video/draw/icons.hpp"
#include "korvane/video/draw/painter.hpp"
#include "korvane/video/text/fonts.hpp"
#include "platform/picture/png_write.hpp"
#include "support/alloc_counter.hpp"
#include "support/picture_files.hpp"
#include "support/temp_folder.hpp"

namespace {

using namespace korvane::video::draw;
using korvane::video::song::Note;
using korvane::video::song::Song;

// Expected colours are restated here, so a changed theme fails the tests. QUARN_NOTE equals
// QUARN_FILL, and QUARN_TRACK equals QUARN_EDGE, so a pixel check can't tell the two in a pair
// apart.
constexpr Colour QUARN_BG{0x0F, 0x11, 0x15}, QUARN_NOTE{0x46, 0x96, 0xFF}, QUARN_WHITE{0xE8, 0xEA, 0xEE},
    QUARN_TRACK{0x2A, 0x2F, 0x3A}, QUARN_FILL{0x46, 0x96, 0xFF}, QUARN_OCTAVE{0x1E, 0x22, 0x2A},
    QUARN_EDGE{0x2A, 0x2F, 0x3A}, QUARN_CH10{0xFF, 0x96, 0x14}, QUARN_BLACK{0x18, 0x1A, 0x20};

// One white key is 1080 / 52 pixels wide in the vertical shape; key 60 (C4) is white key 23
// counted from A0.
constexpr double W = 1080.0 / 52.0;
constexpr unsigned C4 = 60;
// 23 × 20.77 + 10.38 = 488.08, so column 488. The middle of the key keeps clear of the bar's
// rounded corners and of the black key beside it.
const int C4_MIDDLE = static_cast<int>(23 * W + W / 2);

// Pixels are three bytes each with no padding between rows: (2, 1) in a picture 1080 wide starts
// at byte (1080 + 2) × 3 = 3246. There is no range check, so x and y must lie inside the picture.
Colour at(const Picture& p, int x, int y) {
    const std::uint8_t* px = p.pixels.data() + (static_cast<std::size_t>(y) * p.width + x) * 3;
    return {px[0], px[1], px[2]};
}

Song song_of(std::vector<Note> notes, double seconds = 20.0) {
    Song s;
    // One note on channel 10, 11 or 12 sets the flag for the whole song. The loop has to run
    // before the notes are moved away below.
    for (const auto& n : notes) s.upper_channels |= n.channel >= 10 && n.channel <= 12;
    s.notes = std::move(notes);
    s.seconds = seconds;
    return s;
}

Painter painter(Song song, const Look& look = {}) {
    auto p = Painter::build(std::move(song), look);
    if (!p) ADD_FAILURE() << p.error();
    return std::move(*p);
}

Picture frame_at(const Painter& p, double t) {
    // The picture starts in a colour that no test expects, so a pixel scene leaves unpainted shows
    // up as a mismatch and can't pass for background.
    Picture f(p.width(), p.height(), {1, 2, 3});
    p.scene(t, f);
    return f;
}

// The rows of column x that are not the background, as [first, last]; (-1, -1) when none.
std::pair<int, int> painted_rows(const Picture& f, int x, int from, int to, Colour background) {
    // Both ends of the scan are included. Only the outermost painted rows are kept, so background
    // rows between them go unnoticed.
    int first = -1, last = -1;
    for (int y = from; y <= to; ++y) {
        if (at(f, x, y) == background) continue;
        if (first < 0) first = y;
        last = y;
    }
    return {first, last};
}

Colour shaded(Colour c, Colour bg, double floor, int velocity) {
    // The weight of the note colour climbs in a straight line from floor at velocity 0 to 1 at
    // velocity 127. With floor 0.55 and velocity 40 it is 0.45 × 40 / 127 + 0.55 ≈ 0.692, which
    // takes red from 15 towards 70 and gives 53.
    const double f = velocity * (1 - floor) / 127 + floor;
    auto one = [&](int b, int v) { return static_cast<std::uint8_t>(std::nearbyint(b + (v - b) * f)); };
    return {one(bg.r, c.r), one(bg.g, c.g), one(bg.b, c.b)};
}

TEST(Painter, ANoteFallsOntoItsKeyAndLightsIt) {
    // Velocity 127 gives full strength, so the bar can be compared with QUARN_NOTE itself.
    const Painter p = painter(song_of({{10.0, 10.5, C4, 0, 127}}));
    struct Case {
        double t;
        int first, last;  // rows of the bar in the note area, -1 when not drawn
        bool lit;
    };
    // The bar's ends are 1500 − (start − t) × 1200 / 2.6 and 1500 − (end − t) × 1200 / 2.6,
    // rounded; the keyboard's edge lines cover the four rows above the hit line at row 1500.
    const Case cases[] = {
        {7.3, -1, -1, false},
        {9.0, 808, 1038, false},
        {10.2, 1362, 1495, true},
        {10.56, -1, -1, false},
    };
    // At 9.0 s the note's start is 1 s away: 1500 − 461.5 ≈ 1038, with its end at 808. At 7.3 s
    // the bar's lower end would be near row 254, above the scan. The scan starts at row 400
    // because bars fade into the background over the rows just above it. Row 1600 is on the white
    // key, below the reach of the black ones.
    for (const auto& c : cases) {
        const Picture f = frame_at(p, c.t);
        EXPECT_EQ(painted_rows(f, C4_MIDDLE, 400, 1495, QUARN_BG), std::make_pair(c.first, c.last)) << c.t;
        if (c.first >= 0) {
            EXPECT_EQ(at(f, C4_MIDDLE, c.first), QUARN_NOTE) << c.t;
        }
        EXPECT_EQ(at(f, C4_MIDDLE, 1600), c.lit ? QUARN_NOTE : QUARN_WHITE) << c.t;
    }
}

TEST(Painter, KeyboardGeometry) {
    const Painter p = painter(song_of({}));
    // Indexed by key number: 21 (A0) to 108 (C8) hold the 52 white keys and the black ones between
    // them, so the last white key starts at 51 widths. The entries just outside that range have
    // width 0.
    const auto& keys = p.keys();
    EXPECT_FLOAT_EQ(keys[21].x, 0.0f);
    EXPECT_FLOAT_EQ(keys[108].x, static_cast<float>(51 * W));
    EXPECT_NEAR(keys[22].x, W - 0.32 * W, 1e-4);  // A#0 straddles A0 and B0
    EXPECT_NEAR(keys[22].width, 0.64 * W, 1e-4);
    EXPECT_EQ(keys[20].width, 0.0f);
    EXPECT_EQ(keys[109].width, 0.0f);

    const Picture f = frame_at(p, 0.0);
    // Column 483 is five pixels into C4, past the gap on its left and short of C#4, which starts
    // near 492, so each row read here belongs to the white key alone.
    const int white = static_cast<int>(std::lround(23 * W)) + 5;
    EXPECT_EQ(at(f, white, 1495), QUARN_BG);
    for (int y : {1496, 1499, 1616, 1618}) EXPECT_EQ(at(f, white, y), QUARN_EDGE) << y;
    for (int y : {1500, 1615}) EXPECT_EQ(at(f, white, y), QUARN_WHITE) << y;
    EXPECT_EQ(at(f, white, 1619), QUARN_BG);
    // C#4 reaches 115 × 0.62 ≈ 71 rows down; the gaps between white keys show the gap colour.
    const int black = static_cast<int>(keys[61].x + keys[61].width / 2);
    // C#4 is centred on the boundary between C4 and D4, column 498, so directly below its last row
    // comes the gap and not a white key.
    EXPECT_EQ(at(f, black, 1571), QUARN_BLACK);
    EXPECT_EQ(at(f, black, 1572), QUARN_BG);  // Quarn's gaps are its background
    // The octave line at C4 takes the two columns left of and at its rounded edge.
    const int c4 = static_cast<int>(std::nearbyint(keys[C4].x));
    for (int x : {c4 - 1, c4}) EXPECT_EQ(at(f, x, 800), QUARN_OCTAVE) << x;
    EXPECT_EQ(at(f, c4 + 1, 800), QUARN_BG);
}

TEST(Painter, NoteColours) {
    // At 2.0 s both notes are sounding, and row 1200 shows the moment 0.65 s later, 2.65 s, still
    // inside both. One frame therefore gives the bar and the lit key of each.
    const std::vector<Note> notes = {{1.0, 3.0, 48, 10, 127}, {1.0, 3.0, C4, 3, 40}};
    struct Case {
        const char* what;
        Song song;
        std::optional<Colour> chosen;
        // bar10 and lit10 belong to the channel 10 note on key 48, bar3 and lit3 to the channel 3
        // note on C4.
        Colour bar10, bar3, lit10, lit3;
    };
    // Only the falling bar is softened by velocity 40. The key it lights takes the full colour,
    // which is why lit3 is QUARN_NOTE where bar3 is soft.
    const Colour soft = shaded(QUARN_NOTE, QUARN_BG, 0.55, 40);
    Song no_upper = song_of(notes);
    no_upper.upper_channels = false;  // the same notes read as if no channel 10 to 12 were used
    const Colour pink{250, 20, 140};
    const Case cases[] = {
        {"channel 10 in its colour", song_of(notes), std::nullopt, QUARN_CH10, soft, QUARN_CH10, QUARN_NOTE},
        {"no upper channels", no_upper, std::nullopt, QUARN_NOTE, soft, QUARN_NOTE, QUARN_NOTE},
        {"the look's colour, unshaded", song_of(notes), pink, pink, pink, pink, pink},
    };
    const int c3 = static_cast<int>(16 * W + W / 2);  // key 48 is white key 16
    for (const auto& c : cases) {
        Look look;
        look.note_colour = c.chosen;
        const Picture f = frame_at(painter(c.song, look), 2.0);
        EXPECT_EQ(at(f, c3, 1200), c.bar10) << c.what;
        EXPECT_EQ(at(f, C4_MIDDLE, 1200), c.bar3) << c.what;
        EXPECT_EQ(at(f, c3, 1600), c.lit10) << c.what;
        EXPECT_EQ(at(f, C4_MIDDLE, 1600), c.lit3) << c.what;
    }
}

TEST(Painter, LongNotesFadeOutUnderTheTitle) {
    for (const bool landscape : {false, true}) {
        Look look;
        look.landscape = landscape;
        // In the vertical shape the progress bar crosses row 333, inside the fading rows, and
        // would cover the pixels compared here.
        look.progress_bar = false;
        const Painter p = painter(song_of({{0.0, 100.0, C4, 0, 127}}, 100.0), look);
        const Picture f = frame_at(p, 50.0);
        const int x = static_cast<int>(p.keys()[C4].x) + 3;  // near the bar's edge: no rounded corner in sight
        // The fade takes 88 rows in the vertical shape and 50 in landscape. The loop goes one row
        // further to check that the bar has its plain colour directly below.
        const int first = landscape ? 190 : 312, last = landscape ? 239 : 399;
        for (int r = first; r <= last + 1; ++r) {
            // This is the background's share out of 255. In the vertical shape row 312 gives 88 ×
            // 255 / 88 = 255, all background, and row 399 gives 255 / 88 ≈ 2.9, rounded to 3.
            const double a = r > last ? 0 : std::nearbyint((last + 1 - r) * 255.0 / (last - first + 1));
            // Adding 127 before the division makes the cut to a whole number round to the nearest
            // value.
            const auto mix = [&](int bg, int c) { return static_cast<std::uint8_t>((a * bg + (255 - a) * c + 127) / 255); };
            EXPECT_EQ(at(f, x, r), (Colour{mix(QUARN_BG.r, QUARN_NOTE.r), mix(QUARN_BG.g, QUARN_NOTE.g),
                                           mix(QUARN_BG.b, QUARN_NOTE.b)}))
                << landscape << " row " << r;
        }
    }
}

TEST(Painter, ProgressBar) {
    struct Case {
        bool on;
        double t;
        Colour left, right;
    };
    // The song lasts 20 s, so 25.0 lies past its end and the bar must stay full. Columns 80 and
    // 1000 are just inside the bar, which runs from 72 to 1008.
    const Case cases[] = {
        {true, 0.0, QUARN_TRACK, QUARN_TRACK},
        {true, 10.0, QUARN_FILL, QUARN_TRACK},
        {true, 25.0, QUARN_FILL, QUARN_FILL},
        {false, 10.0, QUARN_BG, QUARN_BG},
    };
    for (const auto& c : cases) {
        Look look;
        look.progress_bar = c.on;
        const Picture f = frame_at(painter(song_of({}, 20.0), look), c.t);
        EXPECT_EQ(at(f, 80, 333), c.left) << c.t;
        EXPECT_EQ(at(f, 1000, 333), c.right) << c.t;
        EXPECT_EQ(at(f, 60, 333), QUARN_BG) << "outside the margins";
        // Halfway the fill ends at 72 + 936 × 0.5 = 540.
        if (c.on && c.t == 10.0) {
            EXPECT_EQ(at(f, 540, 333), QUARN_FILL);
            EXPECT_EQ(at(f, 541, 333), QUARN_TRACK);
        }
    }
}

// The pixels Fonts draws for one line on a plain strip, for comparing with the painter's.
Picture line(const std::string& text, bool bold, float size, float x, float y, bool centred, Colour colour,
             std::uint32_t width, std::uint32_t height) {
    // The strip starts at row 0 like the frame, so text positions are the same in both. It only
    // needs to be tall enough for the rows being compared.
    Picture p(width, height, QUARN_BG);
    korvane::video::text::Fonts().draw(p, text, bold, size, x, y, centred, colour);
    return p;
}

bool rows_equal(const Picture& a, const Picture& b, std::uint32_t first, std::uint32_t end) {
    // The row length comes from a and is used for b as well, so both must have the same width.
    // Heights may differ as long as both reach end, which is itself not compared.
    const std::size_t row = std::size_t{a.width} * 3;
    return std::equal(a.pixels.begin() + first * row, a.pixels.begin() + end * row, b.pixels.begin() + first * row);
}

TEST(Painter, TitleStripAndTag) {
    const korvane::video::text::Fonts fonts;
    // Sixty wide letters don't fit in 936 pixels even at the smallest size, 56, so fit has to cut
    // the text and end it with an ellipsis. The assertions make sure that the second case below
    // really has a shortened title.
    const std::string long_title(60, 'W');
    const auto fitted = fonts.fit(long_title, true, 84, 56, 936);
    ASSERT_EQ(fitted.size, 56.0f);
    ASSERT_TRUE(fitted.text.ends_with("\u2026"));

    const Colour title{0xE9, 0xEB, 0xF0}, second{0xA4, 0xAB, 0xB8};
    struct Case {
        std::string title, second_line;
        Picture expected;
    };
    // The expected strip holds the fitted text, while the Look below gets the full title, so the
    // painter must come to the same size and cut by itself.
    Picture with_second = line(fitted.text, true, 56, 72, 236, false, title, 1080, 312);
    fonts.draw(with_second, "Live at home", false, 34, 72, 290, false, second);
    const Case cases[] = {
        {"Blue Harbour", "", line("Blue Harbour", true, 84, 72, 236, false, title, 1080, 312)},
        {long_title, "Live at home", with_second},
    };
    for (const auto& c : cases) {
        Look look;
        look.title = c.title;
        look.second_line = c.second_line;
        look.progress_bar = false;
        const Picture f = frame_at(painter(song_of({}), look), 1.0);
        EXPECT_TRUE(rows_equal(f, c.expected, 0, 312)) << c.title;
    }

    // The same rows are compared with and without the tag. When it is hidden they must be plain
    // background down to the bottom of the frame.
    for (const bool show : {true, false}) {
        Look look;
        look.tag = "Made with Korvane";
        look.show_tag = show;
        const Picture f = frame_at(painter(song_of({}), look), 1.0);
        const Picture expected =
            show ? line("Made with Korvane", false, 32, 540, 1742, true, second, 1080, 1920) : Picture(1080, 1920, QUARN_BG);
        EXPECT_TRUE(rows_equal(f, expected, 1670, 1920)) << show;
    }
}

TEST(Painter, EndCard) {
    // name is the text expected on the card: a leading "Made with " is dropped because the card
    // has its own line for those words, and a tag without it is kept whole. icon is true for the
    // tag that names Tessaly.
    struct Case {
        std::string tag, name;
        bool icon;
    };
    const Case cases[] = {
        {"Made with Tessaly and Korvane", "Tessaly and Korvane", true},
        {"Made with Korvane", "Korvane", false},
        {"Korvane by Ostrel", "Korvane by Ostrel", false},
    };
    const korvane::video::text::Fonts fonts;
    const Colour title{0xE9, 0xEB, 0xF0};
    for (const auto& c : cases) {
        Look look;
        look.tag = c.tag;
        look.show_tag = false;  // the end card names the product all the same
        const Painter p = painter(song_of({}), look);
        const Picture& card = p.end_card();

        // The halo, computed directly: at (100, 806) it lies 38 sixtieths out.
        const double a = std::nearbyint(std::pow(1 - 38 / 60.0, 1.5) * 0.16 * 255);
        const auto halo = [&](int bg, int h) { return static_cast<std::uint8_t>((a * h + (255 - a) * bg + 127) / 255); };
        EXPECT_EQ(at(card, 100, 806), (Colour{halo(0x0F, 0x46), halo(0x11, 0x96), halo(0x15, 0xFF)})) << c.tag;
        EXPECT_EQ(at(card, 0, 0), QUARN_BG);

        // Over the card of a tag naming nothing, the name line alone gives the same pixels.
        Look unnamed;
        unnamed.tag = "";
        const Picture plain = painter(song_of({}), unnamed).end_card();
        // Starting from the plain card keeps the halo and the "Made with" line, both of which lie
        // within the compared rows.
        Picture expected = plain;
        fonts.draw(expected, c.name, true, 64, 540, 910, true, title);
        EXPECT_TRUE(rows_equal(card, expected, 780, 960)) << c.tag;
        // Without this check the comparison above would also pass if the name were drawn on
        // neither picture.
        EXPECT_FALSE(rows_equal(card, plain, 860, 930)) << "the name is drawn";
        int made_with = 0;  // solid pixels of "Made with" in its colour, between its cap line and baseline
        for (int y = 800; y < 830; ++y)
            for (int x = 400; x < 680; ++x) made_with += at(plain, x, y) == Colour{0xA4, 0xAB, 0xB8};
        EXPECT_GT(made_with, 100) << c.tag;

        // The icon sits centred, 150 pixels square from row 560, blended by its alpha.
        const auto icon = korvane::video::draw::icon("tessaly", 150);
        const Colour under = at(plain, 540, 635);
        // The icon has four bytes per pixel, alpha last. Its centre (75, 75) lands on (540, 635)
        // of the card, the spot under was read from.
        const std::uint8_t* s = icon.pixels.data() + (75 * 150 + 75) * 4;
        const auto blend = [&](int src, int dst) { return static_cast<std::uint8_t>((src * s[3] + dst * (255 - s[3]) + 127) / 255); };
        const Colour with_icon{blend(s[0], under.r), blend(s[1], under.g), blend(s[2], under.b)};
        EXPECT_EQ(at(card, 465 + 75, 560 + 75), c.icon ? with_icon : under) << c.tag;
    }
}

TEST(Painter, LightThemeGapsAndWarmNotes) {
    Look look;
    look.theme = ThemeName::Light;
    const Picture light = frame_at(painter(song_of({}), look), 0.0);
    EXPECT_EQ(at(light, 0, 1000), (Colour{0xE9, 0xEC, 0xF0}));
    // Column 478 is the left edge of C4. In the light theme the gap differs from the background,
    // so the two can be told apart, unlike in Quarn.
    EXPECT_EQ(at(light, static_cast<int>(std::lround(23 * W)), 1600), (Colour{0x5F, 0x66, 0x72})) << "a gap";
    look.theme = ThemeName::Warm;
    const Picture warm = frame_at(painter(song_of({{1.0, 2.0, C4, 0, 1}}), look), 1.5);
    // Velocity 1 is almost the floor: 0.55 + 0.45 / 127 ≈ 0.554. Row 1400 shows about 1.72 s,
    // inside the note.
    EXPECT_EQ(at(warm, C4_MIDDLE, 1400), shaded({0xF4, 0xF1, 0xEA}, {0x15, 0x11, 0x0F}, 0.55, 1));
}

TEST(Painter, BackdropErrorsFailTheBuild) {
    Look look;
    // The folder doesn't exist, so the build returns an error. The message gives the file's name
    // without its folder.
    look.picture = Backdrop{"/no/such/folder/photo.png", 0.5f, korvane::video::backdrop::Look::AsIs};
    const auto p = Painter::build(song_of({}), look, [](const auto&) { return std::optional<bool>(false); });
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), "The background picture photo.png isn't there any more.");
}

Song busy_song() {
    std::vector<Note> notes;
    // Starts run from 0 to 19.95 s and lengths from 0.4 to 1.0 s, so many notes overlap and the
    // last one ends at 20.9 s. As 7 and 88 share no factor, steps of 7 reach all 88 keys, 21 to
    // 108. Channels 0 to 11 include 10 and 11, which turns the upper-channel colours on.
    for (int i = 0; i < 400; ++i) {
        const double start = i * 0.05;
        notes.push_back({start, start + 0.4 + (i % 7) * 0.1, static_cast<std::uint8_t>(21 + (i * 7) % 88),
                         static_cast<std::uint8_t>(i % 12), static_cast<std::uint8_t>(1 + i % 127)});
    }
    return song_of(std::move(notes), 21.0);
}

TEST(Painter, FramesAreRepeatableAndAllocateNothing) {
    Look look;
    look.title = "Blue Harbour";
    look.tag = "Made with Tessaly";
    // Two separate builds from equal input are compared, so a difference that arises in build is
    // caught as well as one in scene.
    const Painter a = painter(busy_song(), look), b = painter(busy_song(), look);
    Picture fa(1080, 1920, {}), fb(1080, 1920, {});
    for (const double t : {0.0, 3.3, 10.0, 20.9}) {
        {
            // The counter lives only for this block, and both pictures were made beforehand, so
            // nothing but a's scene call is measured.
            korvane_test::CountAllocations count;
            a.scene(t, fa);
            EXPECT_EQ(count.tally(), korvane_test::Tally{}) << t;
        }
        b.scene(t, fb);
        EXPECT_TRUE(fa.pixels == fb.pixels) << t;
    }
    EXPECT_TRUE(a.end_card().pixels == b.end_card().pixels);
}

TEST(PainterDeathTest, AFrameOfTheWrongSizeStops) {
    const Painter p = painter(song_of({}));
    // One row short is enough: scene must end the process with this message before painting into a
    // picture of another size.
    Picture small(1080, 1919, {});
    EXPECT_DEATH(p.scene(0.0, small), "wrong size");
}

// Writes frames of every theme and both shapes, one over a blurred photo, and the end card, into
// the build folder for a person to look at.
TEST(Painter, DemonstrationFrames) {
    const korvane_test::TempFolder tmp("painter-demo");
    std::vector<std::uint8_t> photo(640 * 480 * 3);
    for (std::size_t y = 0; y < 480; ++y)
        for (std::size_t x = 0; x < 640; ++x) {
            // Red rises from left to right and green from top to bottom, while blue switches
            // between 60 and 180 in squares of 40 pixels, whose hard edges make the blur easy to
            // judge.
            std::uint8_t* p = &photo[(y * 640 + x) * 3];
            p[0] = static_cast<std::uint8_t>(60 + x / 4);
            p[1] = static_cast<std::uint8_t>(90 + y / 4);
            p[2] = static_cast<std::uint8_t>(((x / 40 + y / 40) % 2) * 120 + 60);
        }
    const auto jpeg = korvane_test::jpeg_of(640, 480, photo);
    const auto photo_path = tmp.path() / "photo.jpg";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // painter opens it.
    std::ofstream(photo_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));

    const auto out = std::filesystem::current_path() / "video-frames";
    std::filesystem::create_directories(out);
    const auto write = [&](const std::string& name, const Picture& f) {
        const auto png = platform::picture::encode_png(f.width, f.height, 3, f.pixels);
        // A failed assertion leaves only this lambda: that picture isn't written, the test is
        // marked as failed and the remaining frames still follow.
        ASSERT_FALSE(png.empty());
        std::ofstream(out / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    };
    // Indexed by the number of the theme below, so the order must match the values of ThemeName or
    // files get the wrong name.
    const char* names[] = {"quarn", "warm", "light"};
    for (const bool landscape : {false, true}) {
        for (const ThemeName theme : {ThemeName::Quarn, ThemeName::Warm, ThemeName::Light}) {
            Look look;
            look.title = "Blue Harbour";
            look.second_line = "Live at home, take three";
            look.tag = "Made with Tessaly";
            look.landscape = landscape;
            look.theme = theme;
            if (theme == ThemeName::Warm) look.picture = Backdrop{photo_path, 0.3f, korvane::video::backdrop::Look::Blurred};
            const Painter p = painter(busy_song(), look);
            const std::string stem = std::string(landscape ? "landscape-" : "vertical-") + names[static_cast<int>(theme)];
            write(stem + ".png", frame_at(p, 8.0));
            write(stem + "-end-card.png", p.end_card());
        }
    }
}

}  // namespace
