#pragma once
#include <gtest/gtest.h>
#include <imgui.h>

#include <optional>
#include <string>
#include <vector>

#include "../live/app_fixture.hpp"
#include "frame_fixture.hpp"
#include "korvane/live/gui/gui.hpp"
#include "support/temp_folder.hpp"

namespace korvane_gui_test {

// The main window around a silent application, as the desktop program runs it, driven frame by
// frame at 1600 × 992 (or the size a test sets) without a painter. A test that needs other
// services (a recorded shell, say) overrides `SetUp` and calls `start` with them.
class SilentWindow : public ::testing::Test {
protected:
    void SetUp() override { start(world.services()); }

    void start(korvane::live::Services services) {
        auto made = korvane::live::App::create(korvane_live_test::silent_args(dir.path() / "settings.json"),
                                               std::move(services));
        ASSERT_TRUE(made) << made.error();
        window.emplace(std::move(*made), shared_fonts());
    }

    // One frame drawn and presented, as the program's loop does it.
    kit::FrameOutput frame(std::vector<kit::Event> events = {}, kit::Modifiers mods = {}) {
        const kit::FrameOutput out = drawn_only(std::move(events), mods);
        window->presented();
        return out;
    }
    // One frame drawn, not yet on the screen.
    kit::FrameOutput drawn_only(std::vector<kit::Event> events = {}, kit::Modifiers mods = {}) {
        kit::FrameInput input;
        input.events = std::move(events);
        input.width = width;
        input.height = height;
        input.mods = mods;
        seconds += 0.05;
        input.seconds = seconds;
        return window->update(input);
    }
    // Pointer over, pressed, released: one frame each, as the toolkit sees a real click.
    void click(float x, float y) {
        frame({move(x, y)});
        frame({press()});
        frame({release()});
    }
    korvane::live::App& app() { return window->app(); }

    // Whether anything of colour `c` was drawn in the last frame, inside `r` or anywhere.
    static bool ink(korvane::live::gui::Rect r, korvane::live::gui::Colour c) {
        return drawn(IM_COL32(c.r, c.g, c.b, c.a), ImVec4(r.x0, r.y0, r.x1, r.y1));
    }
    static bool ink(korvane::live::gui::Colour c) { return drawn(IM_COL32(c.r, c.g, c.b, c.a)); }

    korvane_test::TempFolder dir{"window-" +
                                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) +
                                 "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name()};
    korvane_live_test::World world;
    double seconds = 0.0;
    float width = 1600.0f, height = 992.0f;  // the window's pixels
    std::optional<korvane::live::gui::Gui> window;
};

}  // namespace korvane_gui_test
