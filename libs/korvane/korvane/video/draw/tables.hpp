#pragma once
#include <cstdint>

#include "korvane/video/draw/look.hpp"
#include "korvane/video/draw/picture.hpp"

// Where everything sits in the two shapes of a video, and the colours of the three themes. All
// positions are pixels, rows counted from the top; a baseline is the row text stands on.
namespace korvane::video::draw {

struct Layout {
    std::uint32_t width, height;
    double margin;
    std::uint32_t title_strip;  // rows 0 up to this one hold the title
    float title_size, title_least, title_baseline;
    float second_size, second_baseline;
    double bar_top, bar_bottom;
    std::uint32_t fade_first, fade_last;
    double note_top;  // a note comes into sight here one look-ahead before it sounds
    std::uint32_t backdrop_top, backdrop_bottom;  // the photo's rows, the bottom one excluded
    double hit;  // the keyboard's top edge, where a note's start meets the keys
    double white_length;
    double look_ahead;  // seconds
    double fall_speed;  // pixels a second
    std::uint32_t bottom_strip;  // the tag's rows run from here to the end of the frame
    float tag_size, tag_baseline;
    std::uint32_t icon_size, icon_top;
    float made_size, made_baseline;
    float name_size, name_least, name_baseline;
    double halo_x, halo_y, halo_radius_x, halo_radius_y;
};

inline constexpr Layout VERTICAL{
    .width = 1080, .height = 1920, .margin = 72, .title_strip = 312,
    .title_size = 84, .title_least = 56, .title_baseline = 236, .second_size = 34, .second_baseline = 290,
    .bar_top = 330, .bar_bottom = 336, .fade_first = 312, .fade_last = 399, .note_top = 300,
    .backdrop_top = 312, .backdrop_bottom = 1500, .hit = 1500, .white_length = 115,
    .look_ahead = 2.6, .fall_speed = 1200.0 / 2.6, .bottom_strip = 1670, .tag_size = 32, .tag_baseline = 1742,
    .icon_size = 150, .icon_top = 560, .made_size = 40, .made_baseline = 830,
    .name_size = 64, .name_least = 44, .name_baseline = 910,
    .halo_x = 540, .halo_y = 806, .halo_radius_x = 700, .halo_radius_y = 600};

inline constexpr Layout LANDSCAPE{
    .width = 1920, .height = 1080, .margin = 96, .title_strip = 190,
    .title_size = 64, .title_least = 44, .title_baseline = 112, .second_size = 30, .second_baseline = 158,
    .bar_top = 186, .bar_bottom = 192, .fade_first = 190, .fade_last = 239, .note_top = 200,
    .backdrop_top = 190, .backdrop_bottom = 750, .hit = 750, .white_length = 180,
    .look_ahead = 2.0, .fall_speed = 550.0 / 2.0, .bottom_strip = 980, .tag_size = 28, .tag_baseline = 1034,
    .icon_size = 130, .icon_top = 250, .made_size = 36, .made_baseline = 480,
    .name_size = 60, .name_least = 44, .name_baseline = 556,
    .halo_x = 960, .halo_y = 480, .halo_radius_x = 900, .halo_radius_y = 520};

struct Theme {
    Colour background, octave_lines, edge_lines, gaps, white_keys, black_keys;
    Colour notes, channel_10, channel_11;  // channels counted from 0
    Colour title, second, track, fill, halo;
    double halo_strength;
    double brightness_floor;  // how bright the softest note is, as a share of its full colour
};

inline constexpr Theme QUARN{
    .background = {0x0F, 0x11, 0x15}, .octave_lines = {0x1E, 0x22, 0x2A}, .edge_lines = {0x2A, 0x2F, 0x3A},
    .gaps = {0x0F, 0x11, 0x15}, .white_keys = {0xE8, 0xEA, 0xEE}, .black_keys = {0x18, 0x1A, 0x20},
    .notes = {0x46, 0x96, 0xFF}, .channel_10 = {0xFF, 0x96, 0x14}, .channel_11 = {0x3C, 0xD2, 0x5A},
    .title = {0xE9, 0xEB, 0xF0}, .second = {0xA4, 0xAB, 0xB8}, .track = {0x2A, 0x2F, 0x3A},
    .fill = {0x46, 0x96, 0xFF}, .halo = {0x46, 0x96, 0xFF}, .halo_strength = 0.16, .brightness_floor = 0.55};

inline constexpr Theme WARM{
    .background = {0x15, 0x11, 0x0F}, .octave_lines = {0x26, 0x1F, 0x1B}, .edge_lines = {0x3A, 0x2F, 0x28},
    .gaps = {0x15, 0x11, 0x0F}, .white_keys = {0xB9, 0xAB, 0x99}, .black_keys = {0x1C, 0x16, 0x13},
    .notes = {0xF4, 0xF1, 0xEA}, .channel_10 = {0xFF, 0x7A, 0x59}, .channel_11 = {0xFF, 0xC2, 0x4B},
    .title = {0xF4, 0xF1, 0xEA}, .second = {0xB9, 0xAB, 0x9C}, .track = {0x3A, 0x2F, 0x28},
    .fill = {0xFF, 0xC2, 0x4B}, .halo = {0xFF, 0x7A, 0x59}, .halo_strength = 0.14, .brightness_floor = 0.55};

inline constexpr Theme LIGHT{
    .background = {0xE9, 0xEC, 0xF0}, .octave_lines = {0xD3, 0xD8, 0xDF}, .edge_lines = {0x3A, 0x3F, 0x4A},
    .gaps = {0x5F, 0x66, 0x72}, .white_keys = {0xFF, 0xFF, 0xFF}, .black_keys = {0x1F, 0x22, 0x28},
    .notes = {0x1F, 0x5A, 0xD6}, .channel_10 = {0xC2, 0x5A, 0x00}, .channel_11 = {0x13, 0x8A, 0x3A},
    .title = {0x11, 0x14, 0x18}, .second = {0x4B, 0x52, 0x60}, .track = {0xCF, 0xD4, 0xDC},
    .fill = {0x1F, 0x5A, 0xD6}, .halo = {0x1F, 0x5A, 0xD6}, .halo_strength = 0.10, .brightness_floor = 0.75};

// The black keys of an octave: C#, D#, F#, G#, A#.
constexpr bool black_key(unsigned key) noexcept {
    const unsigned n = key % 12;
    return n == 1 || n == 3 || n == 6 || n == 8 || n == 10;
}

constexpr const Layout& layout_of(bool landscape) noexcept { return landscape ? LANDSCAPE : VERTICAL; }

constexpr const Theme& theme_of(ThemeName name) noexcept {
    switch (name) {
        case ThemeName::Warm: return WARM;
        case ThemeName::Light: return LIGHT;
        case ThemeName::Quarn: break;
    }
    return QUARN;
}

}  // namespace korvane::video::draw
