#pragma once
#include <string_view>

#include "korvane/live/gui/widgets.hpp"

// The video box's colours and its plain lines of text, shared by its drawing files. Window
// thread, inside a frame.
namespace korvane::video::hand::ui {

using live::gui::Colour;

inline constexpr Colour ACTION{0x32, 0x3C, 0x50};
inline constexpr Colour SELECTED{0x46, 0x54, 0x70};
inline constexpr Colour GO{0x1E, 0x5C, 0x32};
inline constexpr Colour LABEL = live::gui::TEXT;  // #D6DAE2
inline constexpr Colour HINT = live::gui::DIM;    // #7E8694
inline constexpr Colour WARNING{0xEB, 0xC8, 0x32};

// One line (or, `wrapped`, a paragraph) at `size` points in the proportional face.
void say(std::string_view text, float size, Colour colour, bool wrapped = false);
// Vertical space in points.
void gap(float points);
// An action button filled `selected` or not.
bool choice(std::string_view label, bool selected);

}  // namespace korvane::video::hand::ui
