/*
 * Checks what the video box tells the user and how it prepares a background picture. The first
 * tests call plain functions for the length, the position keys and the copy message, with fixed
 * inputs. The next ones follow a picture through cover_size, shown_from, cover and picked: scaled
 * to fill its area, slid along the side that sticks out, then sampled for a colour. The last goes
 * through VideoBox::thumb, which does this for a file and also updates the box's choices.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "korvane/video/hand/video_box.hpp"
#include "support/picture_files.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane::video::hand;
using korvane::video::draw::Colour;
using korvane::video::draw::ThemeName;

TEST(VideoBoxTexts, TheVideosLengthWithItsEndCardOrRest) {
    struct Case {
        std::optional<double> song;
        bool card;
        std::string shown;
    };
    // Without a card the song gets 2 more seconds: 61.4 + 2 = 63.4 shows as 1:03. The card cases
    // together need an addition of at least 3.1 and less than 4 seconds, since 181.5 must still
    // round to 185.
    for (const auto& c : std::vector<Case>{{61.4, true, "1:05"},
                                           {61.4, false, "1:03"},
                                           {62.4, true, "1:06"},
                                           {62.4, false, "1:04"},
                                           {181.5, true, "3:05"},
                                           {0.5, false, "0:03"},  // 2.5 rounds away from zero
                                           {std::nullopt, true, "unknown"}})
        EXPECT_EQ(video_length(c.song, c.card), c.shown) << c.song.value_or(-1) << " " << c.card;
}

TEST(VideoBoxTexts, PositionKeysAndTheCopyLine) {
    // Each press moves the position by 50 on a scale of 0 to 1000: 980 + 3 × 50 = 1130 is held at
    // 1000, and 20 − 50 at 0. One press each way cancels out.
    EXPECT_EQ(position_keys(980, 3, 0, false, false), 1000) << "held at the end, not 1130";
    EXPECT_EQ(position_keys(980, 0, 0, true, false), 0);
    EXPECT_EQ(position_keys(20, 0, 1, false, false), 0);
    EXPECT_EQ(position_keys(500, 1, 1, false, false), 500);
    EXPECT_EQ(position_keys(500, 0, 0, true, true), 1000) << "End wins";

    // A made-up time is passed in, so the two-second limit is tested to the millisecond without
    // waiting.
    const auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    CopyState copy;
    EXPECT_EQ(copy_line(copy, t), "A click on the path, or Ctrl+C, copies it.");
    copy.at = t;
    EXPECT_EQ(copy_line(copy, t + std::chrono::milliseconds(1999)), "Copied.");
    EXPECT_EQ(copy_line(copy, t + std::chrono::seconds(2)), "A click on the path, or Ctrl+C, copies it.");
    // Unlike "Copied.", a failure has no time limit and still shows five hours later.
    copy.result = std::unexpected("xclip is not installed.");
    EXPECT_EQ(copy_line(copy, t + std::chrono::hours(5)), "The path couldn't be copied: xclip is not installed.");
}

// The cover sizes, the part shown and the way the picture moves, by the picture's size and the
// video's shape.
TEST(VideoPreview, CoverSizesAndThePartShown) {
    // The vertical video's area is 1080 × 1188. Height needs the larger scale, 1188 / 3000 =
    // 0.396, so the width becomes 4000 × 0.396 = 1584 and sticks out by 504. Position 500 of 1000
    // shows the part starting at half of that, 252.
    const Thumb tall = cover_size(4000, 3000, false);
    EXPECT_EQ(tall.cover_width, 1584u);
    EXPECT_EQ(tall.cover_height, 1188u);
    EXPECT_EQ(tall.fit(), Fit::Sideways);
    EXPECT_EQ(tall.factor, 1.0);
    EXPECT_EQ(shown_from(tall, 500), (std::array<std::uint32_t, 2>{252, 0}));
    EXPECT_EQ(shown_from(tall, 1000), (std::array<std::uint32_t, 2>{504, 0}));
    EXPECT_EQ(shown_from(tall, 5000), shown_from(tall, 1000)) << "held to 1000";

    // In landscape the area is 1920 × 560 and width decides: 1920 / 4000 = 0.48 gives a height of
    // 1440, leaving 1440 − 560 = 880 rows to move through.
    const Thumb wide = cover_size(4000, 3000, true);
    EXPECT_EQ(wide.cover_width, 1920u);
    EXPECT_EQ(wide.cover_height, 1440u);
    EXPECT_EQ(wide.fit(), Fit::UpDown);
    EXPECT_EQ(shown_from(wide, 0), (std::array<std::uint32_t, 2>{0, 0}));
    EXPECT_EQ(shown_from(wide, 1000), (std::array<std::uint32_t, 2>{0, 880}));

    // A panorama would cover 11880 × 1188, 14.1 million pixels: the full picture is made smaller.
    const Thumb long_one = cover_size(20000, 2000, false);
    // The limit is on the number of pixels, and the factor shrinks both sides, hence the square
    // root: 12 / 14.11 ≈ 0.850, whose root is about 0.922.
    EXPECT_NEAR(long_one.factor, std::sqrt(12'000'000.0 / (11880.0 * 1188.0)), 1e-12);
    EXPECT_NEAR(long_one.factor, 0.92, 0.005);
    EXPECT_LE(std::uint64_t{long_one.full.width} * long_one.full.height, 12'000'000u);
    // The cover size the smaller picture stands for: its own, scaled back to the area's height.
    EXPECT_EQ(long_one.cover_width, std::lround(long_one.full.width * 1188.0 / long_one.full.height));
    // The smaller picture has whole-pixel sides, so scaling it back can miss 11880 by a few
    // pixels.
    EXPECT_NEAR(long_one.cover_width, 11880.0, 10.0);
    EXPECT_EQ(long_one.cover_height, 1188u);

    // A picture of exactly the area's size has nothing sticking out in either direction, so there
    // is no way for it to move.
    EXPECT_EQ(cover_size(1080, 1188, false).fit(), Fit::Exact);
    EXPECT_EQ(cover_size(1080, 1188, false).cover_width, 1080u);
    EXPECT_EQ(cover_size(1920, 560, true).fit(), Fit::Exact);
}

// A picture red on its left half and blue on its right, the right quarter of it transparent.
korvane::video::backdrop::Opened halves(std::uint32_t w, std::uint32_t h) {
    korvane::video::backdrop::Opened o;
    o.image = {w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &o.image.pixels[(std::size_t{y} * w + x) * 4];
            const bool left = x < w / 2;
            p[0] = left ? 220 : 20;
            p[1] = 30;
            p[2] = left ? 40 : 200;
            // The clear quarter still holds blue under its zero alpha, so a pick that ignored
            // alpha would return blue and not the theme's background.
            p[3] = x >= w * 3 / 4 ? 0 : 255;
        }
    return o;
}

TEST(VideoPreview, PickingAveragesTheFullPictureOverTheThemesBackground) {
    // 200 × 108 scaled by 11 covers 2200 × 1188 of a vertical video's 1080 × 1188.
    const auto opened = halves(200, 108);
    const Thumb dark = cover(opened, false, ThemeName::Quarn);
    ASSERT_EQ(dark.full.width, 2200u);
    ASSERT_EQ(dark.full.height, 1188u);
    // Points are in pixels of the full picture. After scaling by 11, red ends at column 1100 and
    // the clear part starts at 1650, so 300, 1300 and 2000 each lie well inside one zone and the
    // averaged square doesn't mix two.
    EXPECT_EQ(picked(dark, 300, 600), (Colour{220, 30, 40}));
    EXPECT_EQ(picked(dark, 1300, 600), (Colour{20, 30, 200}));
    // At a corner the square moves inside the picture.
    EXPECT_EQ(picked(dark, 0, 0), (Colour{220, 30, 40}));
    // Where the picture is clear, the theme's background shows: another theme, another colour.
    EXPECT_EQ(picked(dark, 2000, 600), (Colour{0x0F, 0x11, 0x15}));
    EXPECT_EQ(picked(cover(opened, false, ThemeName::Light), 2000, 600), (Colour{0xE9, 0xEC, 0xF0}));
}

TEST(VideoPreview, TheBoxsThumbFromAFileAndItsFailure) {
    const korvane_test::TempFolder tmp("video-preview");
    std::vector<std::uint8_t> rgb(400 * 300 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 230;
        rgb[i + 1] = 40;
        rgb[i + 2] = 30;
    }
    const auto jpeg = korvane_test::jpeg_of(400, 300, rgb);
    const fs::path photo = tmp.path() / "red.jpg";
    std::ofstream(photo, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()),
                                                 static_cast<std::streamsize>(jpeg.size()));
    const auto local = [](const fs::path&) { return std::optional<bool>(false); };

    // No kept entry: the notes take the picture's vivid colour at once.
    Choices choices;
    choices.picture = photo;
    VideoBox box(Request{}, choices, std::nullopt);
    const Thumb* thumb = box.thumb(local);
    ASSERT_NE(thumb, nullptr) << box.picture_problem.value_or("");
    EXPECT_EQ(thumb->preview.width, 320u);
    EXPECT_EQ(thumb->preview.height, 240u);
    EXPECT_EQ(thumb->cover_width, 1584u);
    ASSERT_TRUE(box.choices.note);
    EXPECT_EQ(box.choices.note->way, Way::Eyedropper);
    // Only a lower bound is checked, because JPEG is lossy and the colour is derived from the
    // picture, so it need not be exactly 230.
    EXPECT_GT(box.choices.note->colour[0], 150);
    EXPECT_TRUE(box.choices.colours.empty()) << "not stored until chosen";
    EXPECT_EQ(box.thumb(local), thumb) << "made once for the picture, shape and theme";
    // The theme's background shows through clear parts, so a thumb made for another theme can't be
    // used again and the next call has to make a new one.
    box.choices.theme = ThemeName::Light;
    EXPECT_EQ(box.thumb(local)->theme, ThemeName::Light);

    // A kept entry gives its own way and colour.
    Choices kept = choices;
    // Entries are found by the path as text. The stored colour is far from the photo's red, so
    // getting it back shows that the entry was used and not the picture's vivid colour.
    kept.colours[photo.string()] = Kept{100, 200, {1, 2, 3}, Way::Picker};
    VideoBox again(Request{}, kept, std::nullopt);
    ASSERT_NE(again.thumb(local), nullptr);
    EXPECT_EQ(again.choices.note, (NoteColour{Way::Picker, {1, 2, 3}}));

    // A picture that cannot be read clears the choice and says why.
    Choices gone;
    // Nothing was written under this name, so opening it fails: thumb returns null, the choice is
    // emptied and the reason, with the file's name, is left in picture_problem.
    gone.picture = tmp.path() / "gone.png";
    VideoBox lost(Request{}, gone, std::nullopt);
    EXPECT_EQ(lost.thumb(local), nullptr);
    EXPECT_FALSE(lost.choices.picture);
    ASSERT_TRUE(lost.picture_problem);
    EXPECT_NE(lost.picture_problem->find("gone.png"), std::string::npos);
}

}  // namespace
