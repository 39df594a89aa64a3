// The pop-ups over the main screen in a real window, their pixels read back.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include "korvane/live/gui/run.hpp"
#include "window_check.hpp"

namespace {

namespace gui = korvane::live::gui;
using korvane::live::Dialog;
using korvane::live::ListKind;
using korvane_window_check::at;
using korvane_window_check::InAWindow;
using korvane_window_check::near;
using korvane_window_check::Pixel;

// The shade darkens the screen around the framed pop-up, and Esc takes both away.
TEST_F(InAWindow, HelpOverTheScreenAndEscCloses) {
    setenv("KORVANE_TEST_NO_KEYS", "1", 1);
    open(1600, 992);
    auto app = silent_app();
    ASSERT_TRUE(app);
    korvane::live::App* raw = app.get();
    auto content = gui::main_window(*window, std::move(app));

    content->frame(*window);  // the first frame bakes the atlas
    window->swap();
    raw->dialog = Dialog{Dialog::List{.title = "Help", .kind = ListKind::KeyHelp}};
    for (int i = 0; i < 3; ++i) {  // the pop-up sizes itself, then shows
        content->frame(*window);
        window->swap();
    }
    const auto pixels = shot(*content);
    ASSERT_EQ(pixels.width, 1600u);

    // The canvas (16, 18, 22) under black at alpha 150.
    EXPECT_TRUE(near(at(pixels, 5, 40), Pixel{7, 7, 9}, 1)) << at(pixels, 5, 40);

    // The frame, found where the toolkit placed it: a blue border round the pop-up's fill.
    ImGuiWindow* pop = ImGui::FindWindowByName("###over the sheet/Help");
    ASSERT_TRUE(pop);
    const int x0 = static_cast<int>(pop->Pos.x);
    const int cy = static_cast<int>(pop->Pos.y + pop->Size.y / 2.0f);
    bool border = false;
    for (int x = x0; x <= x0 + 2; ++x) border = border || at(pixels, x, cy) == Pixel{60, 140, 240};
    EXPECT_TRUE(border);
    EXPECT_EQ(at(pixels, x0 + 8, cy), (Pixel{23, 26, 32}));
    EXPECT_NEAR(pop->Pos.x + pop->Size.x / 2.0f, 800.0f, 1.0f);

    deliver(*content, korvane_window_check::key_down(*window, SDLK_ESCAPE));
    content->frame(*window);
    window->swap();
    EXPECT_FALSE(raw->dialog);
    content->frame(*window);
    const auto after = window->read_pixels();
    EXPECT_EQ(at(after, 5, 40), (Pixel{16, 18, 22}));
    unsetenv("KORVANE_TEST_NO_KEYS");
}

}  // namespace
