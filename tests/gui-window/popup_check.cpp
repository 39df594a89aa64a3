// The help pop-up over the main screen in a real window: run under xvfb-run with Mesa's software
// OpenGL (see tests/CMakeLists.txt). Pixels are read back from what was painted.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include "../live/app_fixture.hpp"
#include "korvane/live/gui/run.hpp"
#include "platform/window/window.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace gui = korvane::live::gui;
using korvane::live::Dialog;
using korvane::live::ListKind;
using platform::window::Record;
using platform::window::Video;
using platform::window::Window;

struct Pixel {
    int r, g, b;
    friend bool operator==(const Pixel&, const Pixel&) = default;
};

Pixel at(const platform::picture::Rgba& shot, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * shot.width + static_cast<std::size_t>(x)) * 4;
    return {shot.pixels[i], shot.pixels[i + 1], shot.pixels[i + 2]};
}

bool near(Pixel p, Pixel q, int by) {
    return std::abs(p.r - q.r) <= by && std::abs(p.g - q.g) <= by && std::abs(p.b - q.b) <= by;
}

// The shade darkens the screen around the framed pop-up, and Esc takes both away.
TEST(PopUpInAWindow, HelpOverTheScreenAndEscCloses) {
    setenv("KORVANE_TEST_NO_KEYS", "1", 1);
    korvane_test::TempFolder dir{"popup-window"};
    korvane_live_test::World world;
    auto started = Video::start();
    ASSERT_TRUE(started) << started.error();
    auto made = Window::open(*started, Record{.title = "Korvane", .width = 1600, .height = 992,
                                              .position = std::array{0, 0}});
    ASSERT_TRUE(made) << made.error();
    std::unique_ptr<Window> window = std::move(*made);
    window->pump({});
    auto app = korvane::live::App::create(korvane_live_test::silent_args(dir.path() / "settings.json"),
                                          world.services());
    ASSERT_TRUE(app) << app.error();
    korvane::live::App* raw = app->get();
    auto content = gui::main_window(*window, std::move(*app));

    content->frame(*window);  // the first frame bakes the atlas
    window->swap();
    raw->dialog = Dialog{Dialog::List{.title = "Help", .kind = ListKind::KeyHelp}};
    for (int i = 0; i < 3; ++i) {  // the pop-up sizes itself, then shows
        content->frame(*window);
        window->swap();
    }
    content->frame(*window);
    const auto shot = window->read_pixels();
    window->swap();
    ASSERT_EQ(shot.width, 1600u);

    // The canvas (16, 18, 22) under black at alpha 150.
    EXPECT_TRUE(near(at(shot, 5, 40), Pixel{7, 7, 9}, 1)) << at(shot, 5, 40).r << "," << at(shot, 5, 40).g;

    // The frame, found where the toolkit placed it: a blue border round the pop-up's fill.
    ImGuiWindow* pop = ImGui::FindWindowByName("###over the sheet/Help");
    ASSERT_TRUE(pop);
    const int x0 = static_cast<int>(pop->Pos.x);
    const int cy = static_cast<int>(pop->Pos.y + pop->Size.y / 2.0f);
    bool border = false;
    for (int x = x0; x <= x0 + 2; ++x) border = border || at(shot, x, cy) == Pixel{60, 140, 240};
    EXPECT_TRUE(border);
    EXPECT_EQ(at(shot, x0 + 8, cy), (Pixel{23, 26, 32}));
    EXPECT_NEAR(pop->Pos.x + pop->Size.x / 2.0f, 800.0f, 1.0f);

    SDL_Event esc{};
    esc.type = SDL_KEYDOWN;
    esc.key.windowID = SDL_GetWindowID(window->sdl_window());
    esc.key.state = SDL_PRESSED;
    esc.key.keysym.sym = SDLK_ESCAPE;
    SDL_PushEvent(&esc);
    window->pump([&](const SDL_Event& event) { content->event(event); });
    content->frame(*window);
    window->swap();
    EXPECT_FALSE(raw->dialog);
    content->frame(*window);
    const auto after = window->read_pixels();
    EXPECT_EQ(at(after, 5, 40), (Pixel{16, 18, 22}));
    unsetenv("KORVANE_TEST_NO_KEYS");
}

}  // namespace
