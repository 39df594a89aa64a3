#pragma once
#include <string_view>

#include <imgui.h>

#include "korvane/live/gui/widgets.hpp"

// What the slot layers, key curve and compare pop-ups share inside the pop-up frame: their
// palette and the few layout steps the toolkit's flow does not give directly. Window thread,
// inside a frame.
namespace korvane::live::gui {

inline constexpr Colour GO_FILL{30, 92, 50};     // confirming buttons
inline constexpr Colour STOP_FILL{120, 30, 20};  // a running thing's stop
inline constexpr Colour DIM_FILL{50, 60, 80};    // secondary buttons, the unchosen side
inline constexpr Colour LIT_FILL{70, 84, 112};   // the chosen side
inline constexpr Colour GOLD{235, 200, 50};      // the selected bar, locked rows, headings
inline constexpr Colour THEIRS{200, 90, 210};    // the other sound, and a curve's bars
inline constexpr Colour YOURS{58, 150, 221};     // the user's own sound
inline constexpr Colour GRID_FAINT{30, 34, 44};

inline constexpr Font BODY{13.0f, Family::Proportional};

// Makes the pop-up's body at least `points` wide from the current cursor, and wraps wrapped
// texts at that width, until `end_body`.
void begin_body(float points);
void end_body();

// Empty vertical space in the flow.
void gap(float points);

// A text in the flow, in `font` and `colour`; wrapped at the body's width when `wrap`.
void words(std::string_view text, Font font, Colour colour, bool wrap = false);

// The point at which the next control of the flow starts, and the width left to its right.
ImVec2 flow_at();
float width_left();

}  // namespace korvane::live::gui
