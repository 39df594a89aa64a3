#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>

#include "korvane/video/text/fonts.hpp"

namespace {

using korvane::video::draw::Colour;
using korvane::video::draw::Picture;
using korvane::video::text::Fitted;
using korvane::video::text::Fonts;

float width_of(const Fonts& f, const std::string& text, float size) {
    float sum = 0;
    for (const auto& a : f.advances(text, false, size)) sum += a.advance;
    return sum;
}

TEST(VideoText, FacesAndFallbacks) {
    const Fonts fonts;
    const auto [manrope, a] = fonts.face(false, U'A');
    EXPECT_NE(a, 0u);
    const auto [note_face, note] = fonts.face(false, U'\u266B');  // ♫: Manrope lacks it, DejaVu Sans has it
    EXPECT_NE(note, 0u);
    EXPECT_NE(note_face, manrope);
    for (const char32_t c : {U'\u2009', U'\u4E2D'}) {  // a thin space is not looked up elsewhere; no face has 中
        const auto [face, glyph] = fonts.face(false, c);
        EXPECT_EQ(face, manrope);
        EXPECT_EQ(glyph, 0u);
    }
    const auto [heavy, b] = fonts.face(true, U'A');
    EXPECT_NE(heavy, manrope);
    EXPECT_NE(b, 0u);

    // Without the system's faces a missing character takes Manrope's own missing glyph.
    const Fonts bare("/nonexistent");
    EXPECT_EQ(bare.face(false, U'\u266B').second, 0u);
}

TEST(VideoText, Fitting) {
    const Fonts fonts;
    EXPECT_TRUE(fonts.advances("", false, 84).empty());
    EXPECT_EQ(fonts.fit("", false, 84, 56, 10), (Fitted{"", 84}));

    const std::string title = "Blue Harbour live at the Old Quay";
    const float at70 = width_of(fonts, title, 70);
    ASSERT_GT(width_of(fonts, title, 72), at70);
    EXPECT_EQ(fonts.fit(title, false, 84, 56, at70), (Fitted{title, 70}));

    // Too wide even at 56: cut so that "…" follows the kept characters with no blank between.
    const Fitted cut = fonts.fit(title, false, 84, 56, width_of(fonts, "Blue Harbour …", 56));
    EXPECT_EQ(cut, (Fitted{"Blue Harbour…", 56}));
    EXPECT_EQ(fonts.fit(title, false, 84, 56, 1), (Fitted{"…", 56}));
}

int changed(const Picture& p, const Picture& blank) {
    int n = 0;
    for (std::size_t i = 0; i < p.pixels.size(); ++i) n += p.pixels[i] != blank.pixels[i];
    return n;
}

TEST(VideoText, Drawing) {
    const Fonts fonts;
    const Picture blank(200, 100, {10, 10, 10});

    Picture empty = blank;
    fonts.draw(empty, "", false, 40, 100, 50, true, {255, 255, 255});
    EXPECT_EQ(changed(empty, blank), 0);

    // A centred line starts its pen at x - width / 2, rounded half away from zero.
    std::string text;
    for (const char* candidate : {"Made with", "Made with.", "Made with:", "Made with!", "Made with ."})
        if (static_cast<int>(width_of(fonts, candidate, 30)) % 2 == 1) text = candidate;  // an odd width: a half to round
    ASSERT_FALSE(text.empty());
    const float w = width_of(fonts, text, 30);
    Picture centred = blank, placed = blank;
    fonts.draw(centred, text, false, 30, 100, 60, true, {250, 200, 0});
    fonts.draw(placed, text, false, 30, std::round(100 - w / 2), 60, false, {250, 200, 0});
    EXPECT_EQ(centred.pixels, placed.pixels);
    EXPECT_GT(changed(centred, blank), 100);

    // The middle of a capital I's stem is fully covered: the colour exactly; above the cap
    // height and below the baseline nothing changes.
    Picture stem = blank;
    fonts.draw(stem, "I", true, 80, 20, 80, false, {200, 100, 50});
    const auto [face, glyph] = fonts.face(true, U'I');
    const auto box = face->outline_box(glyph).value();
    const double s = 80.0 / face->units_per_em();
    const int mid_x = 20 + static_cast<int>((box.x_min + box.x_max) / 2 * s);
    const std::uint8_t* p = &stem.pixels[(50 * 200 + mid_x) * 3];
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{200, 100, 50}));
    for (int x = 0; x < 200; ++x) {
        EXPECT_EQ(stem.pixels[(81 * 200 + x) * 3], 10);
        EXPECT_EQ(stem.pixels[((80 - static_cast<int>(std::ceil(box.y_max * s)) - 1) * 200 + x) * 3], 10);
    }

    // Glyphs reaching past every edge are cut pixel by pixel.
    Picture tiny(12, 8, {0, 0, 0});
    fonts.draw(tiny, "WMW", true, 60, -15, 30, false, {255, 255, 255});
    EXPECT_GT(changed(tiny, Picture(12, 8, {0, 0, 0})), 0);
}

}  // namespace
