#pragma once
#include "korvane/live/gui/widgets.hpp"

// The colours and the body text of the slot layers, key curve and compare pop-ups beyond the
// frame's own (pop_up.hpp). Constant data.
namespace korvane::live::gui {

inline constexpr Colour STOP_FILL{120, 30, 20};  // a running file's stop
inline constexpr Colour GOLD{235, 200, 50};      // the selected bar, locked rows, group headings
inline constexpr Colour THEIRS{200, 90, 210};    // the other sound, and a curve's bars
inline constexpr Colour YOURS{58, 150, 221};     // the user's own sound
inline constexpr Colour GRID_FAINT{30, 34, 44};

inline constexpr Font BODY{13.0f, Family::Proportional};

}  // namespace korvane::live::gui
