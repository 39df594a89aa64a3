/*
 * Exercises the picture code from file bytes to pixels: decoding PNG and JPEG with their Exif
 * orientation, refusing oversized or unreadable input, turning a picture upright, and scaling a
 * window of it. Most tests build a small picture in memory, encode it and let the support helpers
 * patch the header or add metadata before decoding. Decoding reports the orientation beside the
 * stored pixels, and turning is a separate step, so the two are tested apart.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "korvane_base/splitmix.hpp"
#include "platform/picture/decode.hpp"
#include "platform/picture/png_write.hpp"
#include "platform/picture/transform.hpp"
#include "support/picture_files.hpp"

namespace {

using namespace platform::picture;
using korvane_test::Bytes;

// A picture whose every pixel tells where it is: R = x, G = y, B = a constant, A = alpha.
Rgba numbered(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
    // Widening before the multiplication keeps the byte count from wrapping in 32 bits.
    Rgba p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* q = &p.pixels[(std::size_t{y} * w + x) * 4];
            // The cast keeps the low eight bits, so a pixel names its place only in pictures up to
            // 256 pixels a side.
            q[0] = static_cast<std::uint8_t>(x);
            q[1] = static_cast<std::uint8_t>(y);
            q[2] = 77;
            q[3] = alpha;
        }
    return p;
}

Bytes png_of(const Rgba& p) { return encode_png(p.width, p.height, 4, p.pixels); }

TEST(PictureDecode, PngKeepsEveryPixelAndReadsItsOrientation) {
    const Rgba p = numbered(5, 3, 128);
    const auto plain = decode_png(png_of(p));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->image, p);
    EXPECT_EQ(plain->orientation, 1);
    // Exif data can be in either byte order, and both must give 6. The image still equals the
    // stored one, which shows that decoding does not turn it.
    for (const bool big : {false, true}) {
        const auto turned = decode_png(korvane_test::png_with_chunk(png_of(p), korvane_test::png_chunk("eXIf", korvane_test::exif_tiff(6, big))));
        ASSERT_TRUE(turned);
        EXPECT_EQ(turned->orientation, 6);
        EXPECT_EQ(turned->image, p);
    }
}

TEST(PictureDecode, JpegColoursAndOrientation) {
    std::vector<std::uint8_t> rgb(32 * 16 * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 200;
        rgb[i + 1] = 40;
        rgb[i + 2] = 90;
    }
    const Bytes jpeg = korvane_test::jpeg_of(32, 16, rgb);
    const auto d = decode_jpeg(korvane_test::jpeg_with_exif(jpeg, korvane_test::exif_tiff(8, true)));
    ASSERT_TRUE(d);
    // Orientation 8 would swap the sides if it were applied; 32 by 16 shows the picture is still
    // as stored.
    EXPECT_EQ(d->image.width, 32u);
    EXPECT_EQ(d->image.height, 16u);
    EXPECT_EQ(d->orientation, 8);
    for (std::size_t i = 0; i < d->image.pixels.size(); i += 4) {
        // JPEG is lossy, so colours may be off by up to 3. It carries no alpha, so that byte must
        // be exactly 255.
        EXPECT_NEAR(d->image.pixels[i], 200, 3);
        EXPECT_NEAR(d->image.pixels[i + 1], 40, 3);
        EXPECT_NEAR(d->image.pixels[i + 2], 90, 3);
        EXPECT_EQ(d->image.pixels[i + 3], 255);
    }
}

TEST(PictureDecode, SizeIsCheckedFromTheHeaderAlone) {
    const Bytes png = png_of(numbered(4, 4));
    const Bytes jpeg = korvane_test::jpeg_of(8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 100));
    struct Case {
        std::uint32_t w, h;
        bool too_large;
    };
    // The pixel data stays that of a tiny picture: a refusal can only come from the header.
    for (const Case c : {Case{20001, 10, true}, Case{12000, 9000, true}, Case{10, 20001, true}}) {
        EXPECT_EQ(decode_png(korvane_test::png_resized(png, c.w, c.h)).error(), Failure::TooLarge) << c.w << "x" << c.h;
        EXPECT_EQ(decode_jpeg(korvane_test::jpeg_resized(jpeg, static_cast<std::uint16_t>(c.w), static_cast<std::uint16_t>(c.h))).error(),
                  Failure::TooLarge)
            << c.w << "x" << c.h;
    }
    EXPECT_EQ(decode_png(jpeg).error(), Failure::Unreadable);  // content not of its extension's kind
    EXPECT_EQ(decode_jpeg(png).error(), Failure::Unreadable);
    EXPECT_EQ(decode_png(Bytes{}).error(), Failure::Unreadable);
}

TEST(PictureTransform, EveryOrientationStandsUpright) {
    // A 3 × 2 picture stored for each orientation; shown upright it reads the same way.
    const Rgba p = numbered(3, 2);
    // Reads red and green, which in a numbered picture are the stored column and row of the pixel
    // now shown at x, y.
    auto at = [](const Rgba& q, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* v = &q.pixels[(std::size_t{y} * q.width + x) * 4];
        return std::pair{int{v[0]}, int{v[1]}};
    };
    struct Case {
        std::uint16_t orientation;
        std::uint32_t w, h;
        std::pair<int, int> top_left, top_right;  // (stored x, stored y) shown there
    };
    // Size and the two top corners together tell all eight orientations apart. For 6 the 3 × 2
    // picture becomes 2 × 3: its stored bottom left (0, 1) is shown at the top left and its stored
    // top left (0, 0) at the top right, a quarter turn clockwise. 9 is outside Exif's range of 1
    // to 8 and is treated like 1.
    const Case cases[] = {
        {1, 3, 2, {0, 0}, {2, 0}}, {2, 3, 2, {2, 0}, {0, 0}}, {3, 3, 2, {2, 1}, {0, 1}}, {4, 3, 2, {0, 1}, {2, 1}},
        {5, 2, 3, {0, 0}, {0, 1}}, {6, 2, 3, {0, 1}, {0, 0}}, {7, 2, 3, {2, 1}, {2, 0}}, {8, 2, 3, {2, 0}, {2, 1}},
        {9, 3, 2, {0, 0}, {2, 0}},
    };
    for (const auto& c : cases) {
        const Rgba u = upright(p, c.orientation);
        EXPECT_EQ(u.width, c.w) << c.orientation;
        EXPECT_EQ(u.height, c.h) << c.orientation;
        EXPECT_EQ(at(u, 0, 0), c.top_left) << c.orientation;
        EXPECT_EQ(at(u, u.width - 1, 0), c.top_right) << c.orientation;
    }
}

TEST(PictureScale, FlatStaysFlatAndRampsStayStraight) {
    Rgba flat{40, 30, {}};
    for (int i = 0; i < 40 * 30; ++i) flat.pixels.insert(flat.pixels.end(), {60, 120, 180, 255});
    // The first two numbers are the size of the whole scaled picture, the last four the window's
    // left, top, width and height in it. 40 to 17 and 30 to 13 are not whole ratios, so weights
    // that do not add up to one would show as a changed colour.
    const Rgba f = scale_window(flat, 17, 13, 0, 0, 17, 13);
    for (std::size_t i = 0; i < f.pixels.size(); i += 4)
        EXPECT_EQ((std::vector<int>{f.pixels[i], f.pixels[i + 1], f.pixels[i + 2], f.pixels[i + 3]}),
                  (std::vector<int>{60, 120, 180, 255}));

    // A ramp of 2 a column, halved: away from the edges each output pixel is the mean of the
    // two source columns it covers; a window of the same scale shows the same pixels.
    Rgba ramp{128, 4, {}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 128; ++x) ramp.pixels.insert(ramp.pixels.end(), {static_cast<std::uint8_t>(2 * x), 0, 0, 255});
    const Rgba half = scale_window(ramp, 64, 2, 0, 0, 64, 2);
    // Output column 10 covers source columns 20 and 21, which hold 40 and 42; their mean is 41, or
    // 4 × 10 + 1. Four columns at each end are left out.
    for (std::uint32_t x = 4; x < 60; ++x) EXPECT_NEAR(half.pixels[x * 4], 4.0 * x + 1.0, 1.0) << x;
    const Rgba window = scale_window(ramp, 64, 2, 10, 1, 20, 1);
    // The window starts at column 10 of row 1, so its pixel x is pixel 64 + 10 + x of the full
    // 64-column result.
    for (std::uint32_t x = 0; x < 20; ++x) EXPECT_EQ(window.pixels[x * 4], half.pixels[(64 + 10 + x) * 4]);
}

TEST(PictureDecode, DamagedFilesNeverCrash) {
    const Bytes png = korvane_test::png_with_chunk(png_of(numbered(24, 16, 200)),
                                                   korvane_test::png_chunk("eXIf", korvane_test::exif_tiff(3)));
    std::vector<std::uint8_t> rgb(24 * 16 * 3, 90);
    const Bytes jpeg = korvane_test::jpeg_with_exif(korvane_test::jpeg_of(24, 16, rgb), korvane_test::exif_tiff(6, true));
    // A fixed seed makes each run damage the same bytes, so a failure can be repeated.
    korvane_base::SplitMix64 rng(11);
    for (int round = 0; round < 400; ++round) {
        for (const bool is_png : {true, false}) {
            Bytes b = is_png ? png : jpeg;
            const int edits = 1 + static_cast<int>(rng.next() % 8);
            for (int e = 0; e < edits; ++e) b[rng.next() % b.size()] = static_cast<std::uint8_t>(rng.next());
            // About one round in four also cuts the file, to anything from empty to one byte short
            // of its length.
            if (rng.next() % 4 == 0) b.resize(rng.next() % b.size());
            const auto d = is_png ? decode_png(b) : decode_jpeg(b);
            // Damage may leave a file that still decodes. Either outcome is accepted, but a
            // picture that comes back must have four bytes for each pixel of the size it claims.
            if (d) {
                EXPECT_EQ(d->image.pixels.size(), std::size_t{d->image.width} * d->image.height * 4);
            }
        }
    }
}

}  // namespace
