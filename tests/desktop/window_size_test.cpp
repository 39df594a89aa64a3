/*
 * Checks the size and position a window opens with, from a table of work areas and dpi values.
 * Each row goes through one call, and width, height and position are compared separately, so a
 * failure tells which of them is off.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "korvane/desktop/window_size.hpp"

namespace {

using korvane::desktop::WindowPlace;
using korvane::desktop::WorkArea;

TEST(WindowPlace, FitsTheDesignIntoTheWorkAreaAndCentresIt) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        std::optional<WorkArea> area;
        double dpi;
        WindowPlace place;
    };
    // The room is the area in points less 16 across and 40 down: 1920 by 1040 leaves 1904 by 1000,
    // and x = (1904 - 1600) / 2 = 152, y = (1000 - 992) / 2 = 4. The design size is never
    // enlarged, and a dpi of 72 or NaN counts as 96.
    const Row rows[] = {
        {WorkArea{0, 0, 1920, 1040}, 96, {1600, 992, {{152, 4}}}},
        {WorkArea{100, 50, 1920, 1040}, 96, {1600, 992, {{252, 54}}}},
        {WorkArea{0, 0, 1920, 1080}, 96, {1600, 992, {{152, 24}}}},
        // Room 1350 by 688: factor 688/992, 1109.68 by 688 points, x = (1350 - 1109.68) / 2.
        {WorkArea{0, 0, 1366, 728}, 96, {1110, 688, {{120, 0}}}},
        // Scale 1.5: room 894.67 by 445.33, factor 445.33/992, 718.28 by 445.33 points.
        {WorkArea{0, 0, 1366, 728}, 144, {718, 445, {{88, 0}}}},
        {WorkArea{0, 0, 1366, 728}, 72, {1110, 688, {{120, 0}}}},
        {WorkArea{0, 0, 1366, 728}, nan, {1110, 688, {{120, 0}}}},
        {WorkArea{0, 0, 3840, 2160}, 192, {1600, 992, {{152, 24}}}},
        // Halves go away from zero: (1601 - 1600) / 2 = 0.5, and -3 + 0.5 = -2.5.
        {WorkArea{0, 0, 1617, 1032}, 96, {1600, 992, {{1, 0}}}},
        {WorkArea{-3, 0, 1617, 1032}, 96, {1600, 992, {{-3, 0}}}},
        // Under 100 points of room in either direction: the design size where the system puts it.
        {WorkArea{0, 0, 110, 500}, 96, {1600, 992, {}}},
        {WorkArea{0, 0, 500, 139}, 96, {1600, 992, {}}},
        {std::nullopt, 96, {1600, 992, {}}},
    };
    for (const Row& r : rows) {
        const WindowPlace got = korvane::desktop::window_place(r.area, r.dpi);
        EXPECT_EQ(got.width, r.place.width) << (r.area ? r.area->width : -1) << " at " << r.dpi;
        EXPECT_EQ(got.height, r.place.height) << (r.area ? r.area->width : -1) << " at " << r.dpi;
        // An empty position is compared too: it must stay empty when the system is to place the
        // window.
        EXPECT_EQ(got.position, r.place.position) << (r.area ? r.area->width : -1) << " at " << r.dpi;
    }
}

}  // namespace
