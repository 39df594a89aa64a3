#pragma once
// What the checks in a real window share: run under xvfb-run with Mesa's software OpenGL (see
// tests/CMakeLists.txt), they open a window, draw a silent application into it and read the
// painted pixels back.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "../live/app_fixture.hpp"
#include "korvane/live/gui/run.hpp"
#include "platform/window/window.hpp"
#include "support/temp_folder.hpp"

namespace korvane_window_check {

// One pixel of a screenshot, its alpha left out: the window's picture is opaque.
struct Pixel {
    int r, g, b;
    friend bool operator==(const Pixel&, const Pixel&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Pixel& p) {
        return out << "(" << p.r << ", " << p.g << ", " << p.b << ")";
    }
};

// The pixel at (x, y) of a screenshot read back from the window, top row first.
inline Pixel at(const platform::picture::Rgba& shot, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * shot.width + static_cast<std::size_t>(x)) * 4;
    return {shot.pixels[i], shot.pixels[i + 1], shot.pixels[i + 2]};
}

// Whether each channel of `p` is within `by` of `q`'s: blending rounds differently from driver to
// driver.
inline bool near(Pixel p, Pixel q, int by) {
    return std::abs(p.r - q.r) <= by && std::abs(p.g - q.g) <= by && std::abs(p.b - q.b) <= by;
}

// A key pressed in `window`, as SDL reports it.
inline SDL_Event key_down(platform::window::Window& window, SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(window.sdl_window());
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    return e;
}

// A window at the screen's top-left corner and a silent application to show in it.
class InAWindow : public ::testing::Test {
protected:
    void open(int width, int height) {
        auto started = platform::window::Video::start();
        ASSERT_TRUE(started) << started.error();
        video.emplace(std::move(*started));
        auto made = platform::window::Window::open(
            *video, platform::window::Record{.title = "Korvane", .width = width, .height = height,
                                             .position = std::array{0, 0}});
        ASSERT_TRUE(made) << made.error();
        window = std::move(*made);
        window->pump({});
    }
    std::unique_ptr<korvane::live::App> silent_app() {
        auto made = korvane::live::App::create(korvane_live_test::silent_args(dir.path() / "settings.json"),
                                               world.services());
        EXPECT_TRUE(made) << made.error();
        return made ? std::move(*made) : nullptr;
    }
    // The main screen over a silent application in a window of its own size, the player's keys
    // unlit and the first frame (which bakes the fonts) drawn: `screen` and `raw` are then set.
    void open_screen() {
        setenv("KORVANE_TEST_NO_KEYS", "1", 1);
        open(1600, 992);
        auto app = silent_app();
        ASSERT_TRUE(app);
        raw = app.get();
        screen = korvane::live::gui::main_window(*window, std::move(app));
        run(*screen, 1);
    }
    void TearDown() override { unsetenv("KORVANE_TEST_NO_KEYS"); }

    // `e` queued and handed to the window's content as the program's loop would.
    void deliver(korvane::live::gui::WindowApp& content, SDL_Event e) {
        SDL_PushEvent(&e);
        window->pump([&](const SDL_Event& event) { content.event(event); });
    }
    // `frames` frames drawn and shown: a pop-up sizes itself in one and shows from the next.
    void run(korvane::live::gui::WindowApp& content, int frames) {
        for (int i = 0; i < frames; ++i) {
            content.frame(*window);
            window->swap();
            content.presented();
        }
    }
    // One frame drawn, read back, then shown.
    platform::picture::Rgba shot(korvane::live::gui::WindowApp& content) {
        content.frame(*window);
        auto pixels = window->read_pixels();
        window->swap();
        content.presented();
        return pixels;
    }

    korvane_test::TempFolder dir{"window-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())};
    korvane_live_test::World world;
    std::optional<platform::window::Video> video;
    std::unique_ptr<platform::window::Window> window;
    std::unique_ptr<korvane::live::gui::WindowApp> screen;  // goes before the window it draws into
    korvane::live::App* raw = nullptr;                       // the application `screen` owns
};

}  // namespace korvane_window_check
