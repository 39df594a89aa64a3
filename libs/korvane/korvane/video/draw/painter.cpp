// Building a painter: the key table and every layer that does not move.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "korvane/video/draw/icons.hpp"
#include "korvane/video/draw/painter.hpp"
#include "korvane/video/draw/rounding.hpp"
#include "korvane/video/text/fonts.hpp"

namespace korvane::video::draw {
namespace {

// One column, one pixel wide, both end rows included. `x` is signed so that a column left of the
// frame is skipped. An empty picture has width 0 and returns at that check, before `height - 1`
// could wrap.
void fill_columns(Picture& picture, std::int64_t x, std::uint32_t first_row, std::uint32_t last_row, Colour colour) {
    if (x < 0 || x >= std::int64_t{picture.width}) return;
    last_row = std::min(last_row, picture.height - 1);
    for (std::uint32_t row = first_row; row <= last_row; ++row) {
        std::uint8_t* p = picture.pixels.data() + (std::size_t{row} * picture.width + static_cast<std::size_t>(x)) * 3;
        p[0] = colour.r;
        p[1] = colour.g;
        p[2] = colour.b;
    }
}

// A soft light behind the end card's name: strongest at the centre, gone at the ellipse's edge,
// in 60 steps.
void draw_halo(Picture& card, const Layout& layout, const Theme& theme) {
    for (std::uint32_t y = 0; y < card.height; ++y) {
        const double dy = (y - layout.halo_y) / layout.halo_radius_y;
        for (std::uint32_t x = 0; x < card.width; ++x) {
            const double dx = (x - layout.halo_x) / layout.halo_radius_x;
            // The distance from the centre as a step from 1 to 60, the centre itself raised to
            // step 1. With a radius of 700 and a strength of 0.16, a pixel 350 to the right is at
            // step 30, and 0.5^1.5 * 0.16 * 255 = 14.4 gives a weight of 14.
            const double d = std::max(1.0, std::ceil(60.0 * std::sqrt(dx * dx + dy * dy)));
            if (d > 60.0) continue;
            const auto a = static_cast<unsigned>(round_even(std::pow(1.0 - d / 60.0, 1.5) * theme.halo_strength * 255.0));
            if (a == 0) continue;
            std::uint8_t* p = card.pixels.data() + (std::size_t{y} * card.width + x) * 3;
            p[0] = mix_255(a, theme.halo.r, p[0]);
            p[1] = mix_255(a, theme.halo.g, p[1]);
            p[2] = mix_255(a, theme.halo.b, p[2]);
        }
    }
}

// Blends by the icon's own alpha, so its clear pixels leave the halo beneath unchanged. The
// position is signed, and pixels that fall outside the card are skipped one by one.
void draw_icon(Picture& card, const platform::picture::Rgba& icon, std::int64_t left, std::int64_t top) {
    for (std::uint32_t y = 0; y < icon.height; ++y) {
        const std::int64_t row = top + y;
        if (row < 0 || row >= std::int64_t{card.height}) continue;
        for (std::uint32_t x = 0; x < icon.width; ++x) {
            const std::int64_t col = left + x;
            if (col < 0 || col >= std::int64_t{card.width}) continue;
            const std::uint8_t* s = icon.pixels.data() + (std::size_t{y} * icon.width + x) * 4;
            std::uint8_t* p = card.pixels.data() + (static_cast<std::size_t>(row) * card.width + static_cast<std::size_t>(col)) * 3;
            for (int c = 0; c < 3; ++c) p[c] = mix_255(s[3], s[c], p[c]);
        }
    }
}

std::vector<std::uint8_t> rows_of(const Picture& picture, std::uint32_t first, std::uint32_t end) {
    const auto* base = picture.pixels.data();
    return {base + std::size_t{first} * picture.width * 3, base + std::size_t{end} * picture.width * 3};
}

}  // namespace

// Fills the key table and the longest note, which the frames rely on. The layout and theme
// pointers refer to constants that live as long as the program, so they stay valid when the
// painter is moved.
Painter::Painter(song::Song song, const Look& look)
    : song_(std::move(song)), look_(look), layout_(&layout_of(look.landscape)), theme_(&theme_of(look.theme)) {
    // 52 white keys across the frame for the usual A0 to C8; each black key straddles the border
    // between its neighbours.
    const unsigned lowest = song_.lowest_key, highest = std::min<unsigned>(song_.highest_key, 127);
    unsigned whites = 0;
    for (unsigned k = lowest; k <= highest; ++k) whites += black_key(k) ? 0 : 1;
    // A range with no white key leaves every width at 0, and the scene skips such keys.
    if (whites > 0) {
        // The width is kept as a fraction and rounded only when drawn: 1080 / 52 is about 20.77
        // pixels, and rounding it here would add up to a visible gap across the keyboard.
        const float w = static_cast<float>(layout_->width) / static_cast<float>(whites);
        unsigned i = 0;
        for (unsigned k = lowest; k <= highest; ++k) {
            if (black_key(k)) continue;
            keys_[k] = {static_cast<float>(i) * w, w};
            ++i;
        }
        // A second pass, because a black key takes its place from the white key just below it.
        // With w = 20 and that key at 0, it runs from 13.6 to 26.4, centred on the border at 20. A
        // black key that opens the range has no such neighbour and keeps width 0; starting at 1 or
        // above keeps `k - 1` from wrapping.
        for (unsigned k = std::max(lowest, 1u); k <= highest; ++k) {
            if (black_key(k) && k - 1 >= lowest) keys_[k] = {keys_[k - 1].x + w - 0.32f * w, 0.64f * w};
        }
    }
    for (const auto& note : song_.notes) longest_ = std::max(longest_, note.end - note.start);
}

std::expected<Painter, std::string> Painter::build(song::Song song, const Look& look,
                                                   const backdrop::NetworkQuery& query) {
    // `song` is moved from here, so later steps must read `p.song_`.
    Painter p(std::move(song), look);
    const Layout& L = *p.layout_;
    const Theme& T = *p.theme_;
    const text::Fonts fonts;
    const float line_width = static_cast<float>(L.width - 2 * L.margin);
    const float centre = static_cast<float>(L.width) / 2.0f;

    p.background_ = Picture(L.width, L.height, T.background);
    if (look.picture) {
        const backdrop::Region region{L.backdrop_top, L.backdrop_bottom, T.background};
        auto placed = backdrop::place(look.picture->path, look.picture->position, look.picture->look, region,
                                      p.background_, query);
        if (!placed) return std::unexpected(std::move(placed.error()));
    } else {
        // A line at every C but the first, two pixels wide, down the note area.
        for (unsigned k = p.song_.lowest_key + 1u; k <= p.song_.highest_key && k < 128; ++k) {
            // Multiples of 12 are the Cs. Starting above the lowest key keeps a line off the
            // frame's left edge when the range opens on a C; from key 21 the first line is at 24.
            if (k % 12 != 0) continue;
            const auto x = static_cast<std::int64_t>(round_even(p.keys_[k].x));
            for (std::int64_t col : {x - 1, x})
                fill_columns(p.background_, col, static_cast<std::uint32_t>(L.note_top), static_cast<std::uint32_t>(L.hit),
                             T.octave_lines);
        }
    }

    Picture strip(L.width, L.title_strip, T.background);
    const auto title = fonts.fit(look.title, true, L.title_size, L.title_least, line_width);
    fonts.draw(strip, title.text, true, title.size, static_cast<float>(L.margin), L.title_baseline, false, T.title);
    if (!look.second_line.empty()) {
        const auto second = fonts.fit(look.second_line, false, L.second_size, L.second_size, line_width);
        fonts.draw(strip, second.text, false, second.size, static_cast<float>(L.margin), L.second_baseline, false,
                   T.second);
    }
    p.title_strip_ = std::move(strip.pixels);

    // Drawn at full frame height so that the tag's baseline can be used as it stands; only the
    // rows from the strip down are kept. Without a tag the strip is still plain background, and
    // each frame copies it in.
    Picture bottom(L.width, L.height, T.background);
    if (look.show_tag) fonts.draw(bottom, look.tag, false, L.tag_size, centre, L.tag_baseline, true, T.second);
    p.bottom_strip_ = rows_of(bottom, L.bottom_strip, L.height);

    // Order matters on the card: the halo first, then the icon, then the text, each over what is
    // already there.
    Picture card(L.width, L.height, T.background);
    draw_halo(card, L, T);
    constexpr std::string_view MADE_WITH = "Made with ";
    // A tag without the prefix is used whole. The result is a view into `look.tag`, not a copy.
    const std::string_view name =
        std::string_view(look.tag).starts_with(MADE_WITH) ? std::string_view(look.tag).substr(MADE_WITH.size()) : look.tag;
    if (name.find("Tessaly") != std::string_view::npos) {
        // Centred across the frame: (1080 - 150) / 2 = 465. The layout's icon size must be one
        // that the icon table holds, or `icon` stops the program.
        const auto left = static_cast<std::int64_t>(round_even((static_cast<double>(L.width) - L.icon_size) / 2.0));
        draw_icon(card, icon("tessaly", L.icon_size), left, L.icon_top);
    }
    fonts.draw(card, "Made with", false, L.made_size, centre, L.made_baseline, true, T.second);
    const auto fitted = fonts.fit(name, true, L.name_size, L.name_least, line_width);
    fonts.draw(card, fitted.text, true, fitted.size, centre, L.name_baseline, true, T.title);
    p.end_card_ = std::move(card);
    return p;
}

}  // namespace korvane::video::draw
