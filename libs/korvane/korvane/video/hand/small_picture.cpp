/*
 * Turns a picture file into a small preview, derives a note colour from that preview, and parses
 * typed colours. `picture_colour` goes through `small_picture`, so the colour is judged on the
 * scaled pixels over the dark background, and an error from opening the file passes through both.
 */
#include "korvane/video/hand/small_picture.hpp"

#include <algorithm>

#include "korvane/video/draw/rounding.hpp"
#include "korvane/video/palette/palette.hpp"
#include "korvane_base/numeric.hpp"
#include "platform/picture/transform.hpp"

namespace korvane::video::hand {

std::expected<draw::Picture, std::string> small_picture(const std::filesystem::path& path,
                                                        const backdrop::NetworkQuery& query) {
    auto opened = backdrop::open(path, query);
    if (!opened) return std::unexpected(std::move(opened.error()));
    platform::picture::Rgba shown = platform::picture::upright(opened->image, opened->orientation);
    // Done before scaling, so that colour hidden in transparent pixels doesn't bleed into their
    // neighbours.
    platform::picture::premultiply(shown);
    // The tighter limit wins: 4000 × 3000 gives min(0.14, 0.08) = 0.08, so 320 × 240.
    const double s = std::min(560.0 / shown.width, 240.0 / shown.height);
    const auto side = [&](std::uint32_t n) {
        // A very thin picture keeps at least one pixel: for 10000 × 5, s is 0.056 and the height
        // 0.28 rounds to 0, raised to 1.
        return std::max<std::uint32_t>(1, korvane_base::saturating_cast<std::uint32_t>(draw::round_away(n * s)));
    };
    const std::uint32_t w = side(shown.width), h = side(shown.height);
    const auto scaled = platform::picture::scale_window(shown, w, h, 0, 0, w, h);
    draw::Picture out(w, h, {});
    backdrop::over_background(scaled, {15, 17, 21}, out.pixels);
    return out;
}

std::expected<draw::Colour, std::string> picture_colour(const std::filesystem::path& path,
                                                        const backdrop::NetworkQuery& query) {
    auto small = small_picture(path, query);
    if (!small) return std::unexpected(std::move(small.error()));
    return palette::vivid(small->pixels);
}

std::optional<draw::Colour> hex_colour(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::uint32_t v = 0;
    for (const char c : text.substr(1)) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else return std::nullopt;
        // "#FF8000" ends as 0xFF8000; the casts below keep the low byte of each shift: 255, 128,
        // 0.
        v = v * 16 + digit;
    }
    return draw::Colour{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

}  // namespace korvane::video::hand
