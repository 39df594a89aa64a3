// The exclusive output's sample formats, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "korvane/exclusive_out/convert.hpp"

namespace {

using korvane::exclusive_out::convert;
using korvane::exclusive_out::Dither;

std::vector<std::uint8_t> bytes_of(int code, std::vector<float> samples) {
    // Code 3 takes three bytes a sample and code 4 two; the other codes used here take four.
    const std::size_t width = code == 3 ? 3 : code == 4 ? 2 : 4;
    std::vector<std::byte> out(samples.size() * width);
    // A new `Dither` for each call, so no state carries over from one conversion to the next.
    Dither dither;
    convert(code, samples, out, dither);
    std::vector<std::uint8_t> b;
    for (auto x : out) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

std::int64_t word(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t width) {
    std::uint64_t u = 0;
    for (std::size_t k = 0; k < width; ++k) u |= std::uint64_t{b[at + k]} << (8 * k);
    // Sign extension from any width: flipping the sign bit and subtracting it fills the upper
    // bits. For two bytes FF FF, 0xFFFF becomes 0x7FFF, and taking away 0x8000 gives -1.
    const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
    return static_cast<std::int64_t>((u ^ sign) - sign);
}

TEST(Convert, IntegerFormatsRoundHoldAndZeroNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.0f, nan, 0.0f};
    struct Case {
        int code;
        std::size_t width;
        std::vector<std::int64_t> want;
    };
    // Code 2 holds a 24-bit value in the upper three bytes of a 32-bit word, hence the factor 256;
    // code 3 packs the same value into three bytes. The positive limit is one below full scale, so
    // 1.0 holds at 8388607 while -1.0 reaches -8388608.
    const Case cases[] = {
        {1, 4, {2147483647, -2147483648LL, 1073741824, -1073741824, 2147483647, -2147483648LL, 0, 0}},
        {2, 4, {8388607LL << 8, -8388608LL * 256, 4194304LL << 8, -4194304LL * 256, 8388607LL << 8, -8388608LL * 256, 0, 0}},
        {3, 3, {8388607, -8388608, 4194304, -4194304, 8388607, -8388608, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto b = bytes_of(c.code, in);
        // Checked first because `word` indexes without a bounds check.
        ASSERT_EQ(b.size(), in.size() * c.width);
        for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(word(b, i * c.width, c.width), c.want[i]) << i;
    }
    // Packed 24-bit: three bytes, low first.
    EXPECT_EQ(bytes_of(3, {0.25f, -0.25f}), (std::vector<std::uint8_t>{0x00, 0x00, 0x20, 0x00, 0x00, 0xE0}));
    // Float: the bits as they are.
    const auto f = bytes_of(0, {0.5f, -2.0f});
    EXPECT_EQ(f, (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xC0}));
}

TEST(Convert, SixteenBitsDitherSilenceToOneStepAtMost) {
    std::vector<float> silence(20000, 0.0f);
    const auto b = bytes_of(4, silence);
    std::set<std::int64_t> seen;
    for (std::size_t i = 0; i < silence.size(); ++i) seen.insert(word(b, 2 * i, 2));
    // Equality demands all three values: no dither would give only 0, and too much would add
    // others.
    EXPECT_EQ(seen, (std::set<std::int64_t>{-1, 0, 1}));
    // Full scale holds within the range; half scale lands within a step of 16384.
    const auto loud = bytes_of(4, {1.0f, -1.0f, 0.5f, -0.5f, 4.0f, std::numeric_limits<float>::quiet_NaN()});
    EXPECT_EQ(word(loud, 0, 2), 32767);
    EXPECT_EQ(word(loud, 2, 2), -32768);
    // 0.5 × 32768 is 16384, and dither may move it one step either way.
    EXPECT_NEAR(word(loud, 4, 2), 16384, 1);
    EXPECT_NEAR(word(loud, 6, 2), -16384, 1);
    EXPECT_EQ(word(loud, 8, 2), 32767);
    // NaN must give exactly 0, although silence may come out one step off.
    EXPECT_EQ(word(loud, 10, 2), 0);
}

}  // namespace
