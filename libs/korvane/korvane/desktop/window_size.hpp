#pragma once
#include <array>
#include <optional>

// Where the desktop window opens and how large: its 1600 by 992 point design, shrunk to fit
// the screen's work area and centred there, never made larger. A pure rule; the window shell
// asks the screen for the work area and its DPI and hands the result to the window system.
namespace korvane::desktop {

// The part of the primary screen that windows may use, in pixels.
struct WorkArea {
    double x = 0, y = 0, width = 0, height = 0;
};

// The inner size in points and the outer position in points from the primary screen's corner,
// each rounded half away from zero; no position leaves it to the window system.
struct WindowPlace {
    int width = 1600;
    int height = 992;
    std::optional<std::array<int, 2>> position{};
    friend bool operator==(const WindowPlace&, const WindowPlace&) = default;
};

// The place for a work area (none when it cannot be read) at a screen DPI (below 96, or not
// a number, counts as 96). A work area that leaves under 100 points of room either way gives
// the design size, unpositioned.
WindowPlace window_place(std::optional<WorkArea> area, double dpi) noexcept;

}  // namespace korvane::desktop
