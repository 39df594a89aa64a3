/*
 * Follows a background photo from its path to the pixels of a video frame. A path is first classed
 * by local_path, then allowed judges the file, open decodes it and place_opened scales, crops and
 * blends it into a region of a frame; the tests take these stages in that order. The file tests
 * build their own pictures in a folder per process, and fake_network stands in for the question
 * whether a folder is on a network drive, so no real drive is needed. The last tests check two
 * drawing steps by themselves: blur against a plain average, and rounded rectangles against a
 * drawn pattern.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "korvane/video/backdrop/backdrop.hpp"
#include "korvane/video/draw/picture.hpp"
#include "platform/picture/png_write.hpp"
#include "support/picture_files.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvane::video::backdrop;
using korvane::video::draw::Colour;
using korvane::video::draw::Picture;
using platform::picture::Rgba;

// Everything under "/net" is on a network drive; everything else is local.
const NetworkQuery fake_network = [](const fs::path& folder) -> std::optional<bool> {
    // A plain prefix test on the whole path, so "/network/a.png" would count as a network path
    // too. A new case meant to be local must not start with these four characters.
    return folder.string().starts_with("/net");
};

// Three refusals share this message: an extension that isn't accepted, a path that isn't absolute,
// and contents that don't match the extension.
std::string unreadable(const std::string& name) {
    return "The background picture " + name + " couldn't be read. Choose a JPEG or PNG photo.";
}

class Pictures : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side out of each other's files. Tests
    // within one process use the same folder, which TearDown removes before the next one starts.
    fs::path dir = fs::path(::testing::TempDir()) / ("backdrop_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    // Binary mode writes the bytes unchanged. The stream is a temporary that closes at the end of
    // its statement, so the file is complete when the path is returned.
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
        return p;
    }
};

TEST(Backdrop, PathsAndNames) {
    struct Case {
        std::string path;
        PathClass cls;
    };
    // The two long paths pin the limit, which counts the slash: 1 + 1000 characters are one too
    // many, 1 + 999 = 1000 still pass.
    const Case cases[] = {
        {"", PathClass::Unusable},
        {"photo.jpg", PathClass::Unusable},
        {"/" + std::string(1000, 'a'), PathClass::Unusable},
        {"/" + std::string(999, 'a'), PathClass::Local},
        {"/net/share/photo.jpg", PathClass::Network},
        {"/net", PathClass::Network},
        {"/home/someone/photo.jpg", PathClass::Local},
    };
    for (const auto& c : cases) EXPECT_EQ(local_path(c.path, fake_network), c.cls) << c.path;
    // The byte 0xff never occurs in UTF-8, so it is replaced by U+FFFD and the name can go into a
    // message. A path ending in a slash has no last part, and the whole path serves as its name.
    EXPECT_EQ(name_of("/a/b/Sea\xff.png"), "Sea\uFFFD.png");
    EXPECT_EQ(name_of("/a/b/"), "/a/b/");
}

TEST_F(Pictures, WhatMayBeUsed) {
    // Three bytes that are no JPEG, and still allowed: this stage doesn't judge the contents,
    // which is left to open. The capitals show that the extension is compared without regard to
    // case.
    const auto small = write("small.JPEG", {1, 2, 3});
    // The standard library treats ".png" as a name with no extension, because its only dot comes
    // first; it is refused like "nodot".
    for (const char* name : {"a.gif", "nodot", ".png", "b.GIF"}) write(name, {1});
    std::ofstream(dir / "exact.png").close();
    fs::resize_file(dir / "exact.png", 50'000'000);  // sparse: no 50 MB written
    std::ofstream(dir / "over.png").close();
    fs::resize_file(dir / "over.png", 50'000'001);
    fs::create_directory(dir / "folder.png");
    // A blocking open of a pipe for reading waits for a writer, and none comes here. A check that
    // opened the file that way before looking at its type would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    // The link itself exists but its target doesn't, so it has to be reported like a file that is
    // gone.
    fs::create_symlink(dir / "nowhere.png", dir / "dangling.png");

    struct Case {
        fs::path path;
        std::string error;  // empty: allowed
    };
    // The relative and "/net" rows need no file behind them. They expect their own messages rather
    // than "isn't there any more", so those two checks must come before the one for existence.
    const std::vector<Case> cases = {
        {small, ""},
        {dir / "exact.png", ""},
        {dir / "over.png", "The background picture over.png is too large. Choose one under 100 megapixels and 50 MB."},
        {dir / "a.gif", unreadable("a.gif")},
        {dir / "b.GIF", unreadable("b.GIF")},
        {dir / "nodot", unreadable("nodot")},
        {dir / ".png", unreadable(".png")},
        {"relative.png", unreadable("relative.png")},
        {"/net/x/photo.png", "The background picture photo.png is on the network. Copy it to this computer first."},
        // What is there but holds no picture is named as what it is.
        {dir / "folder.png", "The background picture folder.png is a folder, not a picture. Choose a JPEG or PNG photo."},
        {dir / "pipe.jpg", "The background picture pipe.jpg is a pipe, not a picture. Choose a JPEG or PNG photo."},
        {dir / "dangling.png", "The background picture dangling.png isn't there any more."},
        {dir / "missing.jpg", "The background picture missing.jpg isn't there any more."},
    };
    for (const auto& c : cases) {
        const auto r = allowed(c.path, fake_network);
        // An error may be read only when the result holds none of the success value; success
        // becomes the empty string, which the table uses for "allowed".
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.path;
    }
}

TEST_F(Pictures, OpenGivesAPictureOrAMessage) {
    // Alpha is 200 as well, so the pixels are partly transparent. Comparing them whole below shows
    // that opening neither blends nor drops alpha.
    const Rgba p{6, 4, std::vector<std::uint8_t>(6 * 4 * 4, 200)};
    const auto png = platform::picture::encode_png(6, 4, 4, p.pixels);
    const auto turned = write("turned.png", korvane_test::png_with_chunk(png, korvane_test::png_chunk("eXIf", korvane_test::exif_tiff(6))));
    const auto opened = open(turned, fake_network);
    ASSERT_TRUE(opened) << opened.error();
    // Opening only reports the orientation. The image still compares equal to the stored 6 × 4
    // pixels; the turning is left to place_opened.
    EXPECT_EQ(opened->orientation, 6);
    EXPECT_EQ(opened->image, p);

    // Valid PNG bytes under a JPEG name pass the check of the extension and are refused once the
    // contents are read.
    EXPECT_EQ(open(write("wrong.jpg", png), fake_network).error(), unreadable("wrong.jpg"));
    // 12000 × 9000 makes 108 megapixels, over the limit of 100. The pixel limit gives the same
    // message as the byte limit did for over.png.
    EXPECT_EQ(open(write("huge.png", korvane_test::png_resized(png, 12000, 9000)), fake_network).error(),
              "The background picture huge.png is too large. Choose one under 100 megapixels and 50 MB.");
}

// The red channel of the frame at (x, y).
int red(const Picture& f, std::uint32_t x, std::uint32_t y) { return f.pixels[(std::size_t{y} * f.width + x) * 3]; }

TEST(Backdrop, APhotoCoversTheRegionCroppedAtItsPosition) {
    // 400 × 300 (a 4000 × 3000 photo's shape at a tenth of the cost), red on its left quarter and
    // black after: scaled to 1584 × 1188, the edge lies at x = 396 of the scaled photo.
    Opened photo{{400, 300, std::vector<std::uint8_t>(400ull * 300 * 4)}, 1};
    // The index steps through RGBA bytes, so i / 4 is the pixel and its remainder by 400 the
    // column. Alpha has to be set to 255, or the region's background would show through.
    for (std::size_t i = 0; i < photo.image.pixels.size(); i += 4) {
        photo.image.pixels[i] = (i / 4) % 400 < 100 ? 255 : 0;
        photo.image.pixels[i + 3] = 255;
    }
    // The region covers rows 312 to 1499, the end being exclusive. Its background has a red of 10
    // and the frame a red of 1, so a gap in the photo and a row drawn outside the region can each
    // be told from the photo's 255 and 0.
    const Region region{312, 1500, {10, 20, 30}};
    struct Case {
        float position;
        int edge;  // the red edge in the frame, as x = 396 - crop
    };
    // The height decides the scale: 1188 / 300 = 3.96 is more than 1080 / 400 = 2.7. That leaves
    // 1584 - 1080 = 504 columns to crop, and the position is the share of them taken from the
    // left: 0.5 crops 252, which puts the edge at 396 - 252 = 144.
    for (const Case c : {Case{0.0f, 396}, Case{0.5f, 144}, Case{1.0f, -108}}) {
        Picture frame(1080, 1920, {1, 2, 3});
        place_opened(photo, c.position, Look::AsIs, region, frame);
        EXPECT_EQ(red(frame, 0, 311), 1) << "above the region";
        EXPECT_EQ(red(frame, 0, 1500), 1) << "below the region";
        for (std::uint32_t y : {312u, 900u, 1499u}) {
            // Scaling softens the edge, so the full values are looked for a few pixels away from
            // it. The guards keep a negative edge from becoming a huge unsigned column.
            if (c.edge > 2) {
                EXPECT_EQ(red(frame, static_cast<std::uint32_t>(c.edge - 3), y), 255) << c.position;
            }
            if (c.edge > 0) {  // the boundary falls between pixels edge - 1 and edge
                EXPECT_GT(red(frame, static_cast<std::uint32_t>(c.edge - 1), y), 128) << c.position;
                EXPECT_LT(red(frame, static_cast<std::uint32_t>(c.edge), y), 128) << c.position;
            }
            // With the edge at -108 the column becomes 0: the red quarter is cropped away and the
            // row is black from its first pixel.
            EXPECT_EQ(red(frame, static_cast<std::uint32_t>(std::max(c.edge + 3, 0)), y), 0) << c.position;
        }
    }
}

TEST(Backdrop, OrientationTransparencyAndLooks) {
    // 40 × 20 stored, orientation 6: shown 20 × 40, its stored bottom-left corner at the top left.
    Opened photo{{40, 20, std::vector<std::uint8_t>(40 * 20 * 4, 0)}, 6};
    for (std::size_t i = 0; i < photo.image.pixels.size(); i += 4) {
        const std::size_t x = (i / 4) % 40, y = (i / 4) / 40;
        photo.image.pixels[i] = x < 20 && y >= 10 ? 250 : 0;  // stored bottom-left quarter
        photo.image.pixels[i + 3] = 255;
    }
    Picture frame(20, 40, {});
    place_opened(photo, 0.5f, Look::AsIs, {0, 40, {}}, frame);
    // The turned photo fits the frame exactly, so the values are exact. Frame pixel (2, 2) comes
    // from stored x = 2, y = 17, inside the red quarter; (17, 2) comes from y = 2 and (2, 37) from
    // x = 37, both outside it.
    EXPECT_EQ(red(frame, 2, 2), 250);
    EXPECT_EQ(red(frame, 17, 2), 0);
    EXPECT_EQ(red(frame, 2, 37), 0);

    // Transparent pixels show the theme's background; dimming halves towards it.
    Opened clear{{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 0)}, 1};
    Picture shown(8, 8, {});
    place_opened(clear, 0.0f, Look::AsIs, {0, 8, {90, 60, 30}}, shown);
    EXPECT_EQ(shown.pixels, Picture(8, 8, {90, 60, 30}).pixels);
    Opened white{{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, 255)}, 1};
    place_opened(white, 0.0f, Look::Dimmed, {0, 8, {90, 60, 30}}, shown);
    EXPECT_EQ(shown.pixels, Picture(8, 8, {173, 158, 143}).pixels);  // (255 + c + 1) div 2
}

TEST(Backdrop, BlurMatchesADirectAverage) {
    const std::size_t w = 23, h = 5, r = 3;
    std::vector<std::uint8_t> px(w * h * 3);
    // 37 and 251 share no factor, so the pattern repeats only after 251 bytes. A wrong step
    // between pixels, channels or rows then shows up as a wrong average.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>((i * 37) % 251);
    auto rows = px;
    // The arguments after the pixels are the length of a line, the number of lines, the step from
    // line to line, the step along a line, and the radius.
    blur(rows, w, h, w * 3, 3, r);
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            for (std::size_t c = 0; c < 3; ++c) {
                unsigned sum = 0;
                for (long k = -static_cast<long>(r); k <= static_cast<long>(r); ++k) {
                    // Past either end the edge pixel is repeated. At x = 0 the seven samples are
                    // pixel 0 four times, then 1, 2 and 3.
                    const long xx = std::clamp<long>(static_cast<long>(x) + k, 0, static_cast<long>(w) - 1);
                    sum += px[(y * w + static_cast<std::size_t>(xx)) * 3 + c];
                }
                // Adding r before dividing by 2r + 1 rounds to the nearest: with r = 3 a sum of 10
                // gives 13 / 7 = 1, and 11 gives 14 / 7 = 2.
                EXPECT_EQ(rows[(y * w + x) * 3 + c], (r + sum) / (2 * r + 1)) << x << "," << y;
            }
    // Along the columns with the steps swapped: the same as blurring the transposed rows.
    auto cols = px;
    blur(cols, h, w, 3, w * 3, r);
    // Only the red of the top row is compared, where the window takes row 0 four times, then rows
    // 1 to 3.
    for (std::size_t x = 0; x < w; ++x) {
        unsigned sum = 0;
        for (long k = -static_cast<long>(r); k <= static_cast<long>(r); ++k)
            sum += px[(static_cast<std::size_t>(std::clamp<long>(k, 0, static_cast<long>(h) - 1)) * w + x) * 3];
        EXPECT_EQ(cols[x * 3], (r + sum) / (2 * r + 1)) << x;
    }
}

TEST(DrawPicture, RoundedRectangles) {
    Picture p(24, 8, {0, 0, 0});
    // Both corners belong to the rectangle: columns 2 to 21 and rows 1 to 4 are painted.
    p.rounded(2, 1, 21, 4, 6, {9, 9, 9});  // 4 high, 20 wide: the radius becomes 2
    std::vector<std::string> rows;
    for (std::uint32_t y = 0; y < 6; ++y) {
        std::string row;
        for (std::uint32_t x = 0; x < 24; ++x) row += p.pixels[(y * 24 + x) * 3] ? '#' : '.';
        rows.push_back(row);
    }
    const std::vector<std::string> expected = {
        "........................",
        "...##################...",
        "..####################..",
        "..####################..",
        "...##################...",
        "........................",
    };
    EXPECT_EQ(rows, expected);

    Picture q(10, 10, {0, 0, 0});
    // Drawn in a value of its own, so that the count at the end finds any pixel it painted in the
    // rows the next rectangle leaves alone.
    q.rounded(5, 0, 4, 9, 0, {1, 1, 1});  // x1 < x0
    q.rounded(-5, -5, 30, 2.5, 0, {7, 7, 7});  // past every edge: clipped; 2.5 rounds to 2
    // Column 9 of row 2 is painted, the last one of the last row; row 3 is already outside.
    EXPECT_EQ(q.pixels[(2 * 10 + 9) * 3], 7);
    EXPECT_EQ(q.pixels[(3 * 10) * 3], 0);
    EXPECT_EQ(std::count(q.pixels.begin(), q.pixels.end(), 1), 0);
}

}  // namespace
