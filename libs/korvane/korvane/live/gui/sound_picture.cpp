/*
 * Turns PNG bytes into pixels small enough for the painter. The header is checked before anything
 * is decoded, then the picture is decoded and, if a side is too long, averaged down by a whole
 * factor. shrink_factor and shrink belong together: the first picks the factor with which the
 * second makes both sides fit. A failed check or decode gives none, with no partial picture.
 */
#include "korvane/live/gui/sound_picture.hpp"

#include <algorithm>

#include "platform/picture/decode.hpp"

namespace korvane::live::gui {
namespace {

// The bit depth and colour type of a PNG file's header chunk, which must come first.
std::optional<std::pair<std::uint8_t, std::uint8_t>> png_kind(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static constexpr std::uint8_t HEADER[] = {'I', 'H', 'D', 'R'};
    // 33 bytes hold the 8-byte signature and the whole header chunk: length 4, type 4, data 13,
    // checksum 4. The size test must come first, as the comparisons and the reads at 24 and 25
    // don't check bounds.
    if (png.size() < 33 || !std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), png.begin()) ||
        !std::equal(std::begin(HEADER), std::end(HEADER), png.begin() + 12))
        return std::nullopt;
    return std::pair{png[24], png[25]};
}

}  // namespace

std::optional<platform::picture::Rgba> sound_picture(std::span<const std::uint8_t> png, std::uint32_t max_side) {
    // Only plain 8-bit colour pictures: anything else is not what the product ships, so it shows
    // the title card rather than a converted guess.
    constexpr std::uint8_t RGB = 2, RGBA = 6;
    const auto kind = png_kind(png);
    if (!kind || kind->first != 8 || (kind->second != RGB && kind->second != RGBA)) return std::nullopt;
    auto decoded = platform::picture::decode_png(png);
    if (!decoded) return std::nullopt;
    platform::picture::Rgba picture = std::move(decoded->image);
    const std::uint32_t k = shrink_factor(picture.width, picture.height, std::max<std::uint32_t>(max_side, 256));
    if (k > 1) picture = shrink(picture, k);
    return picture;
}

std::uint32_t shrink_factor(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
    if (max_side == 0) return 1;
    const std::uint64_t longest = std::max(width, height);
    // Rounds up: 5000 against a limit of 2048 gives 3, where 2 would still leave 2500. The sum is
    // 64-bit because sound_area.cpp passes the largest 32-bit value as the limit when there is no
    // painter.
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(1, (longest + max_side - 1) / max_side));
}

platform::picture::Rgba shrink(const platform::picture::Rgba& picture, std::uint32_t k) {
    if (k <= 1) return picture;
    platform::picture::Rgba out;
    out.width = std::max<std::uint32_t>(picture.width / k, 1);
    out.height = std::max<std::uint32_t>(picture.height / k, 1);
    out.pixels.assign(std::size_t{out.width} * out.height * 4, 0);
    // A side shorter than k still gives one pixel, averaged over the pixels there are: at height 2
    // and k = 3, kh is 2, so no row past the end is read.
    const std::uint32_t kw = std::min(k, picture.width), kh = std::min(k, picture.height);
    const std::uint64_t count = std::uint64_t{kw} * kh;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x) {
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::uint32_t dy = 0; dy < kh; ++dy) {
                const std::uint8_t* row =
                    &picture.pixels[(std::size_t{y * k + dy} * picture.width + std::size_t{x} * k) * 4];
                for (std::uint32_t dx = 0; dx < kw; ++dx)
                    for (int c = 0; c < 4; ++c) sum[c] += row[dx * 4 + c];
            }
            std::uint8_t* to = &out.pixels[(std::size_t{y} * out.width + x) * 4];
            // Adding half the count rounds to nearest: a sum of 23 over 9 pixels gives 3, where
            // plain division gives 2.
            for (int c = 0; c < 4; ++c) to[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace korvane::live::gui
