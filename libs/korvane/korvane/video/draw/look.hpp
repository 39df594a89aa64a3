#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "korvane/video/backdrop/backdrop.hpp"
#include "korvane/video/draw/picture.hpp"

namespace korvane::video::draw {

enum class ThemeName : std::uint8_t { Quarn = 0, Warm = 1, Light = 2 };

// A photo behind the falling notes.
struct Backdrop {
    std::filesystem::path path;
    float position = 0.5f;  // 0 the left or top edge of the photo, 1 the other, along the cropped direction
    backdrop::Look look = backdrop::Look::AsIs;

    friend bool operator==(const Backdrop&, const Backdrop&) = default;
};

// The choices one song video is painted from, filled by the video job and the video requests.
struct Look {
    std::string title;
    std::string second_line;  // empty when there is none
    std::string tag;          // the "Made with" line, such as "Made with Korvane"
    std::optional<Backdrop> picture;
    // When set, falling notes and lit keys take this colour, unshaded, instead of the theme's.
    std::optional<Colour> note_colour;
    bool show_tag = true;
    bool end_card = true;  // read by the encoder, which blends the end card in after the song
    bool progress_bar = true;
    bool landscape = false;
    ThemeName theme = ThemeName::Quarn;

    friend bool operator==(const Look&, const Look&) = default;
};

}  // namespace korvane::video::draw
