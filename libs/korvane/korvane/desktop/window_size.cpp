/*
 * Computes the window's size and position from a work area in pixels and a DPI, by arithmetic
 * alone. The area is turned into points and the frame taken off; one factor then shrinks both
 * sides, which keeps the design's proportions, and the room left over is split evenly.
 */
#include "korvane/desktop/window_size.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_base/numeric.hpp"

namespace korvane::desktop {
namespace {

constexpr double DESIGN_WIDTH = 1600;
constexpr double DESIGN_HEIGHT = 992;
constexpr double BASE_DPI = 96;
// What the window's frame and title bar take beside the inner size, in points.
constexpr double FRAME_WIDTH = 16;
constexpr double FRAME_HEIGHT = 40;
constexpr double LEAST_ROOM = 100;

int rounded(double x) noexcept { return korvane_base::saturating_cast<int>(std::round(x)); }

}  // namespace

WindowPlace window_place(std::optional<WorkArea> area, double dpi) noexcept {
    if (!area) return {};
    const double scale = (dpi > BASE_DPI ? dpi : BASE_DPI) / BASE_DPI;  // NaN compares false: 96
    const double room_w = area->width / scale - FRAME_WIDTH;
    const double room_h = area->height / scale - FRAME_HEIGHT;
    if (room_w < LEAST_ROOM || room_h < LEAST_ROOM) return {};
    // A 1920 by 1080 area at 192 DPI has scale 2 and room for 944 by 500; the factors are 0.59 and
    // about 0.504, so the window is 806 by 500, placed 69 points in from the area's left edge.
    const double fw = room_w / DESIGN_WIDTH, fh = room_h / DESIGN_HEIGHT;
    // A NaN room passes the test above, since it compares false; the other side then sets the
    // factor.
    double factor = std::isnan(fw) ? fh : std::isnan(fh) ? fw : std::min(fw, fh);
    factor = std::min(factor, 1.0);
    const double w = DESIGN_WIDTH * factor, h = DESIGN_HEIGHT * factor;
    const double x = area->x / scale + (room_w - w) * 0.5;
    const double y = area->y / scale + (room_h - h) * 0.5;
    return WindowPlace{rounded(w), rounded(h), std::array{rounded(x), rounded(y)}};
}

}  // namespace korvane::desktop
