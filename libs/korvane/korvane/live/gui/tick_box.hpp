#pragma once
#include <array>
#include <string_view>

#include "korvane/live/gui/pop_up.hpp"

// The tick box of the pop-ups: a small square that is green with a check mark when on. The slot
// layers pop-up and the list chooser both draw it, so it looks and answers the same wherever a
// choice is on or off. Window thread, inside a frame; allocates only through the toolkit.
namespace korvane::live::gui {

// The box's fill: the button face when off, the confirming green when on, each lit by 22 in every
// channel under the pointer.
Colour tick_fill(bool on, bool hovered);

// The check mark's two strokes, as offsets from the box's top-left corner.
inline constexpr std::array<std::array<float, 4>, 2> CHECK_STROKES{{{3, 7, 6, 10}, {6, 10, 11, 4}}};
inline constexpr Colour CHECK_COLOUR{60, 210, 90};

// A tick box (`tick_mark`, pop_up.hpp) with its text, laid out in the window's flow as
// (text width + 20) × 20 points; true when clicked this frame.
bool tick(std::string_view text, bool on);

}  // namespace korvane::live::gui
