#pragma once
#include <optional>

#include "korvane/desktop/window_size.hpp"

// What the window rule needs to know of the screen, asked of the window system. Part of
// `korvane_desktop_ui`. The window shell's thread.
namespace korvane::desktop {

// The primary display's usable bounds in pixels; nothing when SDL's video does not run or
// cannot tell.
std::optional<WorkArea> usable_area();

// The X resource Xft.dpi, where desktops keep the scale they render at; 96 when there is no X
// display or no such resource.
double xft_dpi();

}  // namespace korvane::desktop
