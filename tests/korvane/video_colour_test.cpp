/*
 * Checks the colour arithmetic of the video code: conversion of RGB frames to NV12, blending one
 * picture toward another, the choice of a vivid colour from a photo, the small preview picture and
 * typed hex colours. Conversion and blending each have a portable twin, which must give the same
 * bytes as the usual path. The other expected values are worked out by hand or computed in the
 * test from the formula. Where a picture offers no usable colour, one fixed grey-blue, {137, 146,
 * 153}, is expected throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <vector>

#include "korvane/video/draw/blend.hpp"
#include "korvane/video/hand/small_picture.hpp"
#include "korvane/video/mf/nv12.hpp"
#include "korvane/video/palette/palette.hpp"
#include "platform/picture/png_write.hpp"
#include "support/picture_files.hpp"
#include "support/temp_folder.hpp"

namespace {

using korvane::video::draw::Colour;
using korvane::video::draw::Picture;
namespace palette = korvane::video::palette;
namespace hand = korvane::video::hand;

// NV12 holds one brightness byte per pixel, then one Cb and Cr pair for each 2 × 2 block, so a
// frame takes 3/2 bytes per pixel. The caller provides the full buffer; the conversion only fills
// it.
std::vector<std::uint8_t> nv12_of(const Picture& p) {
    std::vector<std::uint8_t> out(std::size_t{p.width} * p.height * 3 / 2);
    korvane::video::mf::nv12(p, out);
    return out;
}

TEST(Nv12, StudioRangeColours) {
    struct Case {
        Colour rgb;
        std::uint8_t y, cb, cr;
    };
    // Studio range puts black at 16 and white at 235, and colours without chroma at 128. Red tells
    // the matrix apart: 63 is its BT.709 brightness, where BT.601 would give about 81.
    const Case cases[] = {
        {{255, 255, 255}, 235, 128, 128},
        {{0, 0, 0}, 16, 128, 128},
        {{255, 0, 0}, 63, 102, 240},
    };
    for (const auto& c : cases) {
        const auto out = nv12_of(Picture(32, 4, c.rgb));
        // 32 × 4 pixels give 128 brightness bytes; the other 64 are Cb and Cr in turn, hence the
        // step of two below.
        for (std::size_t i = 0; i < 128; ++i) ASSERT_EQ(out[i], c.y) << i;
        for (std::size_t i = 128; i < out.size(); i += 2) {
            ASSERT_EQ(out[i], c.cb) << i;
            ASSERT_EQ(out[i + 1], c.cr) << i;
        }
    }
}

TEST(Nv12, ChromaAveragesEachBlockAndBothPathsAgree) {
    // A 2 × 2 block of white, black, red and black: the sums give Cb and Cr directly.
    Picture p(2, 2, {0, 0, 0});
    // Pixel 0 becomes white, and byte 6 is the red of pixel 2. Over the block the sums are 510 for
    // red and 255 each for green and blue.
    for (int c = 0; c < 3; ++c) p.pixels[c] = 255;
    p.pixels[6] = 255;
    const auto out = nv12_of(p);
    // The factors carry 16 fraction bits, and the shift by 18 also divides the sum of four pixels
    // by 4. 33554432 is 128 × 2^18, the neutral value, and 131072 is the half that rounds to the
    // nearest. This comes to 122 for Cb, and the next line to 156 for Cr.
    EXPECT_EQ(out[4], (-6596 * 510 - 22189 * 255 + 28784 * 255 + 33554432 + 131072) >> 18);
    EXPECT_EQ(out[5], (28784 * 510 - 26145 * 255 - 2639 * 255 + 33554432 + 131072) >> 18);

    // Noise in a frame whose pixel count is not a multiple of the vector width.
    Picture noise(1082, 38, {});
    // The fixed seed gives the same noise on each run, so a difference between the paths can be
    // reproduced.
    std::mt19937 rng(7);
    for (auto& b : noise.pixels) b = static_cast<std::uint8_t>(rng());
    std::vector<std::uint8_t> portable(noise.pixels.size() / 2);
    korvane::video::mf::nv12_portable(noise, portable);
    EXPECT_TRUE(nv12_of(noise) == portable);
}

TEST(Toward, EveryPairOfBytesAtEachWeightOnBothPaths) {
    // Every (scene, card) pair of bytes once, and five more so the last bytes go the portable way.
    Picture scene(65541, 1, {}), card(65541, 1, {});
    for (std::size_t i = 0; i < scene.pixels.size(); ++i) {
        scene.pixels[i] = static_cast<std::uint8_t>(i % 256);
        card.pixels[i] = static_cast<std::uint8_t>(i / 256 % 256 + i % 7);
    }
    // The ends must give back one picture exactly, 0.5 produces exact halves, and 1/3 and 0.7 have
    // no exact binary form. The weight just below 1 isn't equal to 1, so it takes the general
    // arithmetic right up against the end.
    for (const double a : {0.0, 1.0 / 3.0, 0.5, 0.7, 0.9999999999999999, 1.0}) {
        // The first argument is changed in place, so each weight needs fresh copies of the scene.
        Picture fast = scene, portable = scene;
        korvane::video::draw::toward(fast, card, a);
        korvane::video::draw::toward_portable(portable, card, a);
        EXPECT_TRUE(fast.pixels == portable.pixels) << a;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < scene.pixels.size(); ++i) {
            // The reference in plain floating point: from 200 toward 10 by a half is -190 × 0.5 +
            // 200 = 105. Mismatches are counted, so a broken path gives one report per weight
            // instead of many thousands.
            const double x = (card.pixels[i] - static_cast<double>(scene.pixels[i])) * a + scene.pixels[i];
            wrong += portable.pixels[i] != std::lround(x);  // halves away from zero
        }
        EXPECT_EQ(wrong, 0u) << a;
        if (a == 0.0) {
            EXPECT_TRUE(portable.pixels == scene.pixels);
        }
        if (a == 1.0) {
            EXPECT_TRUE(portable.pixels == card.pixels);
        }
    }
    // A half lands on the byte above: 0 toward 1 by a half is 1, 2 toward 3 is 3.
    Picture halves(1, 1, {0, 2, 254}), to(1, 1, {1, 3, 255});
    korvane::video::draw::toward(halves, to, 0.5);
    EXPECT_EQ(halves.pixels, (std::vector<std::uint8_t>{1, 3, 255}));
}

TEST(Palette, LabBackToSrgb) {
    struct Case {
        double l, a, b;
        std::optional<Colour> rgb;
    };
    // A colour outside sRGB, such as the strong blue at lightness 50, gives no value rather than a
    // clipped one. The last row, lightness 60 with chroma 5 at hue 250°, is the fallback that the
    // tests below expect.
    const Case cases[] = {
        {53.2408, 80.0925, 67.2032, Colour{255, 0, 0}},
        {100, 0, 0, Colour{255, 255, 255}},
        {0, 0, 0, Colour{0, 0, 0}},
        {50, 0, -120, std::nullopt},
        {60, 5 * std::cos(250 * std::numbers::pi / 180), 5 * std::sin(250 * std::numbers::pi / 180), Colour{137, 146, 153}},
    };
    for (const auto& c : cases) EXPECT_EQ(palette::rgb(c.l, c.a, c.b), c.rgb) << c.l << " " << c.a << " " << c.b;
}

// A picture of `n` pixels, `share` of them `spot` and the rest `rest`.
std::vector<std::uint8_t> mostly(Colour rest, Colour spot, double share, std::size_t n = 20000) {
    std::vector<std::uint8_t> px;
    for (std::size_t i = 0; i < n; ++i) {
        // The spot colour fills the front of the picture: a share of 0.015 of 20,000 makes the
        // first 300 pixels. A share of 1.0 leaves none of the rest.
        const Colour c = i < share * n ? spot : rest;
        px.insert(px.end(), {c.r, c.g, c.b});
    }
    return px;
}

TEST(Palette, VividColours) {
    const Colour fallback{137, 146, 153};
    std::vector<std::uint8_t> greys;
    // Adds three equal bytes per pixel, so the picture runs through all 256 greys without any
    // chroma to choose.
    for (int i = 0; i < 20000; ++i) greys.insert(greys.end(), 3, static_cast<std::uint8_t>(i % 256));
    EXPECT_EQ(palette::vivid(greys), fallback);
    // An empty picture has no pixels to take a share of and must still give an answer.
    EXPECT_EQ(palette::vivid({}), fallback);
    EXPECT_EQ(palette::vivid(mostly({128, 128, 128}, {230, 20, 20}, 0.015)), fallback) << "under 2% is never chosen";

    // 5% red in grey: a red at lightness 45 to 65 with at least 60 of chroma.
    const Colour red = palette::vivid(mostly({128, 128, 128}, {230, 20, 20}, 0.05));
    // Only bounds are checked, because the chosen colour may be moved in lightness and chroma and
    // needn't equal the {230, 20, 20} in the picture.
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.g, 60);
    EXPECT_LT(red.b, 60);
    // Pure sRGB red: its own chroma (about 104) fits at its lightness, so it comes back unchanged.
    EXPECT_EQ(palette::vivid(mostly({255, 0, 0}, {255, 0, 0}, 1.0)), (Colour{255, 0, 0}));
    // Two equally common colours: the one nearer lightness 55 with more chroma wins.
    EXPECT_EQ(palette::vivid(mostly({250, 240, 200}, {0, 120, 255}, 0.5)), palette::vivid(mostly({0, 120, 255}, {0, 120, 255}, 1.0)));
}

TEST(Palette, GroupsAreCountedAndOrdered) {
    std::size_t sampled = 0;
    // The spot's 250 pixels come first in the picture, yet its group is expected second: the order
    // follows the counts, not the first appearance.
    const auto groups = palette::groups(mostly({10, 10, 10}, {200, 30, 30}, 0.25, 1000), &sampled);
    EXPECT_EQ(sampled, 1000u);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].count, 750u);
    EXPECT_EQ(groups[1].count, 250u);
    // Every third pixel of a picture over 360,000 bytes.
    palette::groups(std::vector<std::uint8_t>(3 * 360000, 0), &sampled);
    // The picture has 1,080,000 bytes, three times that size, so one pixel in three of its 360,000
    // is looked at. The 3,000 bytes above were counted in full.
    EXPECT_EQ(sampled, 120000u);
}

TEST(SmallPicture, FitsTheBoxUprightOverTheDarkBackground) {
    const korvane_test::TempFolder tmp("small-picture");
    // Answers "not on the network" for any folder, so the temporary files count as local wherever
    // they lie.
    const auto local = [](const std::filesystem::path&) { return std::optional<bool>(false); };
    const auto write = [&](const char* name, const std::vector<std::uint8_t>& bytes) {
        std::ofstream(tmp.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return tmp.path() / name;
    };
    struct Case {
        std::uint32_t w, h;
        std::uint16_t orientation;
        std::uint32_t out_w, out_h;
    };
    // The box is 560 × 240, and small pictures are enlarged to it. 100 × 50 meets the height
    // first, at 4.8 times; 4000 × 1000 meets the width, at 0.14 times. The last one is turned
    // before fitting: shown as 300 × 400, it shrinks by 0.6 to 180 × 240.
    const Case cases[] = {{100, 50, 1, 480, 240}, {4000, 1000, 1, 560, 140}, {1, 1, 1, 240, 240}, {400, 300, 6, 180, 240}};
    for (const auto& c : cases) {
        std::vector<std::uint8_t> rgba(std::size_t{c.w} * c.h * 4, 200);
        const auto png = platform::picture::encode_png(c.w, c.h, 4, rgba);
        // Orientation 1 is tested without any Exif chunk, so a file that says nothing about it
        // must count as upright.
        const auto file = c.orientation == 1
                              ? png
                              : korvane_test::png_with_chunk(png, korvane_test::png_chunk("eXIf", korvane_test::exif_tiff(c.orientation)));
        const auto small = hand::small_picture(write("p.png", file), local);
        ASSERT_TRUE(small) << small.error();
        EXPECT_EQ(small->width, c.out_w) << c.w << "x" << c.h;
        EXPECT_EQ(small->height, c.out_h) << c.w << "x" << c.h;
    }
    // Fully transparent: the dark background everywhere, which has no colour, so the fallback.
    const auto clear = platform::picture::encode_png(8, 8, 4, std::vector<std::uint8_t>(8 * 8 * 4, 0));
    const auto small = hand::small_picture(write("clear.png", clear), local);
    ASSERT_TRUE(small);
    EXPECT_EQ((Colour{small->pixels[0], small->pixels[1], small->pixels[2]}), (Colour{15, 17, 21}));
    // Reads the file written a few lines above. The dark background has too little colour to be
    // chosen, so the fallback comes back as a value, not an error.
    EXPECT_EQ(hand::picture_colour(tmp.path() / "clear.png", local), (Colour{137, 146, 153}));
    // A file that isn't there is an error with a message, not the fallback colour.
    EXPECT_EQ(hand::picture_colour(tmp.path() / "none.png", local).error(),
              "The background picture none.png isn't there any more.");
}

TEST(HexColour, TypedColours) {
    EXPECT_EQ(hand::hex_colour("#ff8000"), (Colour{255, 128, 0}));
    EXPECT_EQ(hand::hex_colour("#FF8000"), (Colour{255, 128, 0}));
    // Exactly a "#" and six hex digits are accepted. The trailing space shows that nothing is
    // trimmed, so a caller has to do that before.
    for (const char* bad : {"#FF800", "FF8000", "#FF8000 ", "#GG8000", ""}) EXPECT_EQ(hand::hex_colour(bad), std::nullopt) << bad;
}

}  // namespace
