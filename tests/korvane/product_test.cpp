/*
 * Checks the process-wide product record, the fields of the guitar record and the two pictures
 * embedded in it. The first test is the one that touches the shared current product, and it must
 * see it before anything has been set; the others read GUITAR directly, so they do not depend on
 * that state. The picture test passes each image's bytes through a small header reader and
 * compares the result with the expected size and pixel format.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "korvane/product/product.hpp"

namespace {

using korvane::product::current;
using korvane::product::GUITAR;
using korvane::product::Product;

// Width, height and colour type from a PNG file's header chunk.
struct PngHeader {
    std::uint32_t width = 0, height = 0;
    // No byte read from a file can equal -1, so a header that was never filled in cannot match an
    // expected colour type.
    int bit_depth = 0, colour_type = -1;
};

PngHeader png_header(std::string_view png) {
    // 33 bytes are the 8-byte signature plus the whole IHDR chunk: 4 length, 4 type, 13 data and 4
    // checksum. The size test must come first, since substr(12, 4) throws on a view shorter than
    // 12 bytes.
    if (png.size() < 33 || png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8) || png.substr(12, 4) != "IHDR") {
        ADD_FAILURE() << "not a PNG file";
        return {};
    }
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // PNG numbers are big-endian. Height 756 is stored as 00 00 02 F4, giving 2 << 8 | 244.
        // Without the unsigned cast, a signed char F4 would widen to FFFFFFF4 and overwrite the
        // higher bytes.
        for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return {u32(16), u32(20), static_cast<unsigned char>(png[24]), static_cast<unsigned char>(png[25])};
}

TEST(Product, UnsetReadsAsGuitarAndTheFirstSetHolds) {
    // One process, one order: unset first, then the first set, then a second that must not win.
    EXPECT_EQ(current().name, "Korvane");
    EXPECT_EQ(current().default_osc_port, 9313);
    EXPECT_EQ(&current(), &GUITAR);

    static constexpr Product other{.name = "Other",
                                   .cli_name = "other-cli",
                                   .help_address = "",
                                   .description = "",
                                   .default_sound_name = "",
                                   .default_sound_description = "",
                                   .default_knobs = {},
                                   .default_osc_port = 1,
                                   .icon_file = "icon.png",
                                   .banner_file = "banner.png"};
    // Reading the default beforehand does not count as setting it, so this first call still
    // succeeds.
    EXPECT_TRUE(korvane::product::set_current(GUITAR));
    EXPECT_FALSE(korvane::product::set_current(other));
    EXPECT_EQ(&current(), &GUITAR);
}

TEST(Product, GuitarRecord) {
    EXPECT_EQ(GUITAR.cli_name, "korvane-cli");
    EXPECT_EQ(GUITAR.default_sound_name, "Durezad Ezurazev Udediv");
    EXPECT_EQ(GUITAR.description,
              "Korvane is a modeled guitar, made from the physics of plucked strings and the guitar's body: choose a "
              "preset, or shape it with the sliders.");
    EXPECT_EQ(GUITAR.default_sound_description,
              "A steel-string acoustic that fits anywhere: clear and balanced, a warm body under bright strings, "
              "strummed or picked");
    EXPECT_TRUE(GUITAR.help_address.ends_with(".invalid/"));

    const std::pair<std::string_view, double> pairs[] = {
        {"pluck_vary", 0.2},          {"pickup_mix", 0},          {"body_mix", 1},
        {"string_hf", 1000},          {"string_sustain", 12},     {"string_plain_sustain", 1.33},
        {"string_plain_hf", 100000},  {"string_plain_knee", 3000}, {"string_life", 1},
        {"body_radiate", 8},          {"pluck_point", 0.065},     {"string_stiffness", 4},
        {"pluck_soft", 0.45},         {"gain", -1.4},             {"pick_attack", 3},
        {"pick_attack_hz", 7000},     {"pick_attack_ms", 100},    {"pluck_place_vary", 0.012},
        {"pluck_spread", 0.03},
    };
    // Stops the test on a length mismatch, because the loop below indexes both lists by the same
    // i. Order matters too: the same knobs rearranged would fail.
    ASSERT_EQ(GUITAR.default_knobs.size(), std::size(pairs));
    for (std::size_t i = 0; i < std::size(pairs); ++i) EXPECT_EQ(GUITAR.default_knobs[i], pairs[i]) << i;
}

TEST(Product, PicturesHaveTheirSizesAndColourTypes) {
    struct Case {
        std::string_view png;
        std::uint32_t width, height;
        int colour_type;  // 6 RGBA, 2 RGB
    };
    const Case cases[] = {{GUITAR.icon(), 256, 256, 6}, {GUITAR.banner(), 2079, 756, 2}};
    for (const auto& c : cases) {
        const auto h = png_header(c.png);
        EXPECT_EQ(h.width, c.width);
        EXPECT_EQ(h.height, c.height);
        EXPECT_EQ(h.bit_depth, 8);
        EXPECT_EQ(h.colour_type, c.colour_type);
    }
}

}  // namespace
