// The main window drawn through the toolkit into a real window, its pixels read back.
#include <gtest/gtest.h>
#include <imgui.h>

#include <SDL.h>

#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/kit/zoom.hpp"
#include "korvane/live/gui/run.hpp"
#include "korvane/live/gui/widgets.hpp"
#include "korvane/product/product.hpp"
#include "platform/picture/decode.hpp"
#include "label_ink.hpp"
#include "window_check.hpp"

namespace {

namespace gui = korvane::live::gui;
namespace kit = korvane::live::gui::kit;

using korvane_window_check::at;
using korvane_window_check::InAWindow;
using korvane_window_check::near;
using korvane_window_check::Pixel;

// The desktop program's own content: the dark canvas over the whole window; with nothing changed
// a close request closes it.
TEST_F(InAWindow, CanvasFillsTheWindowAndAnUnchangedOneCloses) {
    open(640, 400);
    auto content = gui::main_window(*window, silent_app());
    gui::Next next = content->frame(*window);
    EXPECT_FALSE(next.close);
    const auto pixels = window->read_pixels();
    ASSERT_EQ(pixels.width, 640u);
    // Below the top bar and right of the pedal bar the canvas shows.
    for (auto [x, y] : {std::pair{2, 16}, std::pair{639, 399}})
        EXPECT_EQ(at(pixels, x, y), (Pixel{16, 18, 22})) << x << ", " << y;
    window->swap();

    // A closing window with nothing unsaved goes.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    deliver(*content, quit);
    EXPECT_TRUE(content->frame(*window).close);
}

// Right moves the selected slider; closing then keeps the window and asks.
TEST_F(InAWindow, AfterRightMovesASliderClosingAsks) {
    open(320, 200);
    auto app = silent_app();
    raw = app.get();
    screen = gui::main_window(*window, std::move(app));
    screen->frame(*window);
    const auto names = korvane::live::App::visible(raw->sliders);
    ASSERT_FALSE(names.empty());
    const std::string knob(names[0]);
    raw->selected = 0;
    const double before = raw->sound.get(knob);
    const Uint32 id = SDL_GetWindowID(window->sdl_window());
    auto push = [&](SDL_Event e) {
        deliver(*screen, e);
        return screen->frame(*window);
    };
    push(korvane_window_check::key_down(*window, SDLK_RIGHT));
    EXPECT_NE(raw->sound.get(knob), before);
    ASSERT_TRUE(raw->unsaved());

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    close.window.windowID = id;
    EXPECT_FALSE(push(close).close);
    ASSERT_TRUE(raw->dialog);
    const auto* question = raw->dialog->as<korvane::live::Dialog::Question>();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text, "There are unsaved changes. Exit without saving?");
    // The window stays; the next frame does not close it by itself.
    EXPECT_FALSE(screen->frame(*window).close);
}

// A panel frame and text in each family, drawn by the toolkit at the zoom that fits the window:
// at 800 × 496 pixels the canvas is drawn at half size.
TEST_F(InAWindow, PanelFrameAndFontsAtHalfSize) {
    open(800, 496);
    kit::Toolkit toolkit;
    toolkit.attach_renderer();
    const float z = kit::fitted_zoom(800, 496, false);
    ASSERT_FLOAT_EQ(z, 0.5f);
    toolkit.set_zoom_factor(z);
    const gui::Font fonts[3] = {{28, gui::Family::Proportional}, {28, gui::Family::Monospace}, {28, gui::Family::Strong}};
    for (int pass = 0; pass < 2; ++pass) {  // the first frame bakes the atlas at the zoom
        kit::FrameInput input;
        input.width = 800;
        input.height = 496;
        input.seconds = pass;
        toolkit.begin(input);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("canvas", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        gui::frame(gui::painter(), {200, 200, 600, 400}, "Panel", std::nullopt);
        for (int f = 0; f < 3; ++f)
            gui::words_in(gui::painter(), {1000.0f, 200.0f + 100.0f * f, 1400.0f, 260.0f + 100.0f * f}, "Hamburg",
                          fonts[f], gui::TEXT);
        ImGui::End();
        window->clear(16 / 255.0f, 18 / 255.0f, 22 / 255.0f);
        toolkit.end();
    }
    const auto pixels = window->read_pixels();
    ASSERT_EQ(pixels.width, 800u);
    ASSERT_EQ(pixels.height, 496u);
    // Inside the frame (points 200…600 × 200…400 are pixels 100…300 × 100…200), away from its
    // title; outside it, the cleared background.
    EXPECT_EQ(at(pixels, 250, 170), (Pixel{23, 26, 32}));
    EXPECT_EQ(at(pixels, 104, 196), (Pixel{23, 26, 32}));
    EXPECT_EQ(at(pixels, 96, 150), (Pixel{16, 18, 22}));
    EXPECT_EQ(at(pixels, 304, 150), (Pixel{16, 18, 22}));
    // The title ink sits at its place at the top left.
    int title_ink = 0;
    for (int y = 100; y < 112; ++y)
        for (int x = 104; x < 140; ++x) title_ink += at(pixels, x, y) == Pixel{23, 26, 32} ? 0 : 1;
    EXPECT_GT(title_ink, 10);
    // Each family leaves ink in its box and none outside it.
    for (int f = 0; f < 3; ++f) {
        int inside = 0, beside = 0;
        for (int y = 100 + 50 * f; y < 130 + 50 * f; ++y) {
            for (int x = 500; x < 700; ++x) inside += at(pixels, x, y) == Pixel{16, 18, 22} ? 0 : 1;
            for (int x = 700; x < 760; ++x) beside += at(pixels, x, y) == Pixel{16, 18, 22} ? 0 : 1;
        }
        EXPECT_GT(inside, 100) << f;
        EXPECT_EQ(beside, 0) << f;
    }
}

// The main screen at its own size, the player's keys hidden: top bar, meter tick, the keyboard's
// keys, and a press on A0 that plays it and lights it at once.
TEST_F(InAWindow, MainScreenRegionsAndAPlayedKey) {
    ASSERT_NO_FATAL_FAILURE(open_screen());
    const Uint32 id = SDL_GetWindowID(window->sdl_window());
    auto pixels = shot(*screen);
    ASSERT_EQ(pixels.width, 1600u);
    EXPECT_EQ(at(pixels, 5, 40), (Pixel{16, 18, 22}));
    EXPECT_EQ(at(pixels, 700, 3), (Pixel{30, 34, 44}));
    EXPECT_EQ(at(pixels, 1182, 50), (Pixel{16, 18, 22}));
    EXPECT_EQ(at(pixels, 15, 980), (Pixel{232, 232, 232}));
    EXPECT_EQ(at(pixels, 37, 920), (Pixel{20, 20, 20}));

    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    motion.motion.windowID = id;
    motion.motion.x = 15;
    motion.motion.y = 946;
    deliver(*screen, motion);
    shot(*screen);
    SDL_Event down{};
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.windowID = id;
    down.button.button = SDL_BUTTON_LEFT;
    down.button.state = SDL_PRESSED;
    down.button.clicks = 1;
    down.button.x = 15;
    down.button.y = 946;
    deliver(*screen, down);
    pixels = shot(*screen);
    EXPECT_TRUE(raw->key_held);
    EXPECT_EQ(raw->held_key, 21);
    EXPECT_EQ(at(pixels, 15, 980), (Pixel{195, 50, 0}));
}

// The status line's small dim labels keep every letter at the window's own size (12-point words,
// thin strokes one pixel or less wide).
TEST_F(InAWindow, StatusLabelsKeepEveryLetter) {
    ASSERT_NO_FATAL_FAILURE(open_screen());
    const auto pixels = shot(*screen);
    const ImFont& font = *kit::Toolkit::current().font({korvane_window_check::STATUS_SIZE, gui::Family::Proportional});
    const float zoom = ImGui::GetIO().DisplayFramebufferScale.x;
    ASSERT_FLOAT_EQ(zoom, 1.0f);
    const auto apart = [&](int x, int y) {
        const Pixel p = at(pixels, x, y);
        return korvane_window_check::ink_share(p.r, p.g, p.b);
    };
    const int y0 = static_cast<int>((korvane_window_check::STATUS_Y - 8.0f) * zoom);
    const int y1 = static_cast<int>((korvane_window_check::STATUS_Y + 8.0f) * zoom);
    for (const auto& label : korvane_window_check::STATUS_LABELS) {
        const auto word = korvane_window_check::letters(font, korvane_window_check::STATUS_SIZE, label.text, label.x, zoom);
        ASSERT_EQ(word.size(), label.text.size() - std::count(label.text.begin(), label.text.end(), ' '));
        EXPECT_EQ(korvane_window_check::faded(word, y0, y1, korvane_window_check::INK_MARGIN, apart), "")
            << label.text;
    }
}

// The sound area in each slider view, read back: the lists' tags in their colours, the product's
// picture filling the area of view 1 (compared with the picture's own pixels where it is smooth),
// and in view 3 the engine's tag and the two lists' tags down the screen.
TEST_F(InAWindow, SoundAreaInEachView) {
    ASSERT_NO_FATAL_FAILURE(open_screen());
    const auto shot_of = [&](std::uint8_t view) {
        raw->sliders = view;
        run(*screen, 1);
        return shot(*screen);
    };

    auto pixels = shot_of(1);
    EXPECT_EQ(at(pixels, 10, 256), (Pixel{220, 95, 225}));
    EXPECT_EQ(at(pixels, 310, 256), (Pixel{70, 150, 255}));
    const std::string_view banner = korvane::product::current().banner();
    const auto picture =
        platform::picture::decode_png({reinterpret_cast<const std::uint8_t*>(banner.data()), banner.size()});
    ASSERT_TRUE(picture);
    const auto& image = picture->image;
    // The area (8, 274)–(1592, 850) shows the whole picture: the dark sky at the top left and the
    // flat disc of the sun.
    for (auto [x, y] : {std::pair{160, 320}, std::pair{1196, 701}}) {
        const int u = static_cast<int>((x + 0.5 - 8) / 1584.0 * image.width);
        const int v = static_cast<int>((y + 0.5 - 274) / 576.0 * image.height);
        const Pixel want = at(image, u, v);
        const Pixel got = at(pixels, x, y);
        EXPECT_TRUE(near(got, want, 4)) << x << ", " << y << ": " << got << " for " << want;
    }
    // Outside the area the canvas shows.
    EXPECT_EQ(at(pixels, 4, 600), (Pixel{16, 18, 22}));

    pixels = shot_of(3);
    EXPECT_EQ(at(pixels, 10, 256), (Pixel{255, 150, 20}));
    EXPECT_EQ(at(pixels, 10, 476), (Pixel{220, 95, 225}));
    EXPECT_EQ(at(pixels, 10, 660), (Pixel{70, 150, 255}));
    // Inside the first engine group's frame, below its title and left of its rows.
    EXPECT_EQ(at(pixels, 11, 400), (Pixel{23, 26, 32}));
}

}  // namespace
