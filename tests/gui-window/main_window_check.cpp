// The main window drawn through the toolkit into a real window, its pixels read back.
#include <gtest/gtest.h>
#include <imgui.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/kit/zoom.hpp"
#include "korvane/live/gui/run.hpp"
#include "korvane/live/gui/screen_geometry.hpp"
#include "korvane/live/gui/widgets.hpp"
#include "korvane/player/stats.hpp"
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

// Notes the player let go unplayed show under the counters once there are any: "dropped notes"
// in the counters' dim 12-point words, then the count in amber figures, every letter and figure
// inked where the line sets it.
TEST_F(InAWindow, DroppedNotesShowUnderTheCounters) {
    ASSERT_NO_FATAL_FAILURE(open_screen());
    raw->player->stats()->dropped_events.store(3'700'000);
    const auto pixels = shot(*screen);
    const float zoom = ImGui::GetIO().DisplayFramebufferScale.x;
    ASSERT_FLOAT_EQ(zoom, 1.0f);
    const auto apart = [&](int x, int y) {
        const Pixel p = at(pixels, x, y);
        return korvane_window_check::ink_share(p.r, p.g, p.b);
    };
    constexpr float LINE = 70.0f, X = 12.0f;
    const int y0 = static_cast<int>(LINE - 8.0f), y1 = static_cast<int>(LINE + 8.0f);
    const gui::Font words{12.0f, gui::Family::Proportional}, figures{12.5f, gui::Family::Monospace};
    const std::string_view label = "dropped notes", count = "3700000";
    const auto label_letters = korvane_window_check::letters(*kit::Toolkit::current().font(words), words.size, label, X, zoom);
    ASSERT_EQ(label_letters.size(), label.size() - 1);
    EXPECT_EQ(korvane_window_check::faded(label_letters, y0, y1, korvane_window_check::INK_MARGIN, apart), "");
    const float vx = X + gui::width(label, words) + 6;
    const auto count_figures = korvane_window_check::letters(*kit::Toolkit::current().font(figures), figures.size, count, vx, zoom);
    ASSERT_EQ(count_figures.size(), count.size());
    EXPECT_EQ(korvane_window_check::faded(count_figures, y0, y1, korvane_window_check::INK_MARGIN, apart), "");
    int amber = 0;
    for (int x = count_figures.front().x0; x < count_figures.back().x1; ++x)
        for (int y = y0; y < y1; ++y) amber += near(at(pixels, x, y), Pixel{235, 200, 50}, 24) ? 1 : 0;
    EXPECT_GT(amber, 10) << "the count is not in amber";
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


// A hand's click, through the X server (xdotool, as a user's pointer): over the control, the
// button held 0.15 s while the window keeps drawing, then let go. Every button of the row, both
// list choosers and each slot card's six buttons: the face shows the pressed colour (its fill
// + 44) while held, and the control does what it says once let go. The row's buttons are found on
// the screen, as a hand finds them; the choosers and cards sit where the screen's layout puts them.
class HeldClicks : public InAWindow {
protected:
    void xdotool(const std::string& args) {
        ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
    }
    // Frames drawn and shown for `seconds`, about thirty a second, the window's input handed in.
    void keep_drawing(double seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do {
            window->pump([&](const SDL_Event& e) { screen->event(e); });
            run(*screen, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        } while (std::chrono::steady_clock::now() < until);
    }
    // Clicks at (x, y), held 0.15 s; `probe` is a point of the control's face clear of its label.
    // Returns the face's colour before (pointer away) and while held.
    std::pair<Pixel, Pixel> held_click(int x, int y, std::pair<int, int> probe) {
        xdotool("mousemove 1590 985");
        keep_drawing(0.0);
        const Pixel before = at(shot(*screen), probe.first, probe.second);
        xdotool(fmt::format("mousemove {} {}", x, y));
        keep_drawing(0.0);
        xdotool("mousedown 1");
        keep_drawing(0.15);
        const Pixel held = at(shot(*screen), probe.first, probe.second);
        xdotool("mouseup 1");
        keep_drawing(0.04);
        return {before, held};
    }
    static Pixel lit(Pixel p) { return {std::min(255, p.r + 44), std::min(255, p.g + 44), std::min(255, p.b + 44)}; }
};

TEST_F(HeldClicks, EveryButtonOfTheRowTheChoosersAndTheSlotCards) {
    ASSERT_NO_FATAL_FAILURE(open_screen());
    korvane::live::App& app = *raw;
    const gui::Regions r = gui::regions({0, 0, 1600, 992}, false);
    const int near_top = static_cast<int>(r.buttons.y0) + 3;
    const int row_mid = static_cast<int>((r.buttons.y0 + r.buttons.y1) / 2);

    // The row: runs of the buttons' fill along a line just below their top edge.
    std::vector<std::pair<int, int>> runs;
    {
        const auto pixels = shot(*screen);
        for (int x = 0; x < 1600; ++x) {
            if (!near(at(pixels, x, near_top), Pixel{50, 60, 80}, 2)) continue;
            if (!runs.empty() && runs.back().second == x - 1)
                runs.back().second = x;
            else
                runs.emplace_back(x, x);
        }
        window->swap();
    }
    ASSERT_EQ(runs.size(), 15u);
    using korvane::live::Dialog;
    using korvane::live::ListKind;
    const auto list_of = [&](ListKind kind) {
        return [&app, kind] {
            const auto* list = app.dialog ? app.dialog->as<Dialog::List>() : nullptr;
            return list && list->kind == kind;
        };
    };
    // What each button leaves behind: a pop-up, a list, a changed sound or a sentence on the
    // status line (which is cleared before each click).
    const auto said = [&] { return !app.status.empty(); };
    std::optional<std::string> reset_knob;
    double moved = 0.0;
    const std::vector<std::pair<const char*, std::function<bool()>>> row{
        {"Save preset", [&] { return app.dialog && app.dialog->as<Dialog::SaveName>(); }},
        {"Delete preset", [&] { return said() || (app.dialog && app.dialog->as<Dialog::Question>()); }},
        {"Compare", list_of(ListKind::CompareTo)},
        {"Open MIDI", list_of(ListKind::MidiFile)},
        {"Record", [&] { return app.player->stats()->recording.load() != 0; }},
        {"Files", list_of(ListKind::FileOptions)},
        {"All notes off", said},
        {"Vary", said},
        {"Randomize", said},
        {"Undo", said},
        {"Reset slider", [&] { return reset_knob && app.sound.get(*reset_knob) != moved; }},
        {"Reset sound", said},
        {"Reset all", said},
        {"Help", list_of(ListKind::KeyHelp)},
        {"Quit", [&] { return app.quit || (app.dialog && app.dialog->as<Dialog::Question>()); }},
    };
    for (std::size_t i = 0; i < row.size(); ++i) {
        SCOPED_TRACE(row[i].first);
        app.status.clear();
        if (std::string_view(row[i].first) == "Reset slider") {
            // A slider selected and moved away from the preset, for the button to put back.
            app.sliders = 3;
            app.selected = 0;
            if (const auto knob = app.selected_knob()) reset_knob = std::string(*knob);
            ASSERT_TRUE(reset_knob);
            app.set_knob_to(*reset_knob, app.preset.get(*reset_knob) == 0.0 ? 0.5 : 0.0, false);
            moved = app.sound.get(*reset_knob);
            ASSERT_NE(moved, app.preset.get(*reset_knob));
        }
        const auto [x0, x1] = runs[i];
        const auto [before, held] = held_click((x0 + x1) / 2, row_mid, {x0 + 3, row_mid});
        EXPECT_TRUE(near(held, lit(before), 2)) << "held " << held << ", fill " << before;
        EXPECT_TRUE(row[i].second()) << "status: " << app.status;
        app.dialog.reset();
        app.quit = false;
    }

    // The Amplifier and Space choosers, above the picture in the first view.
    app.sliders = 1;
    const int list_y = static_cast<int>(r.sound.y0) + 10;
    for (const auto& [name, x0, kind] : {std::tuple{"Amplifier", 8 + 82, ListKind::Panel},
                                         std::tuple{"Space", 308 + 82, ListKind::Panel}}) {
        SCOPED_TRACE(name);
        const auto [before, held] = held_click(x0 + 95, list_y, {x0 + 3, list_y});
        EXPECT_TRUE(near(held, lit(before), 2)) << "held " << held << ", fill " << before;
        EXPECT_TRUE(list_of(kind)());
        app.dialog.reset();
    }

    // The slot cards: B, C and D switched on first, A's own On last, so that each card's Room
    // button shows (two slots on). None of them makes its slot the edited one.
    const float card_w = (1600.0f - 198.0f) / 4.0f;
    const int line = static_cast<int>(r.slot_strip.y0) + 44;
    struct Button {
        const char* name;
        float dx, w;  // from the card's left; negative: from its right
        std::function<bool(std::size_t)> done;
    };
    std::map<std::size_t, bool> keys_before;
    const std::vector<Button> buttons{
        {"On", 10, 44, [&](std::size_t i) { return app.slot_on[i] == (i != 0); }},
        {"S", 60, 24, [&](std::size_t i) { return app.slot_solo[i]; }},
        {"M", 88, 24, [&](std::size_t i) { return app.slot_mute[i]; }},
        {"Keys", 116, 44,
         [&](std::size_t i) { return (app.slot_sound(i).get("keyboard_mode") >= 0.5) != keys_before[i]; }},
        {"Room", 164, 46, [&](std::size_t i) { return app.room_slot == i; }},
        {"Settings", -82, 72,
         [&](std::size_t i) {
             const auto* layers = app.dialog ? app.dialog->as<Dialog::Layers>() : nullptr;
             return layers && layers->slot == i;
         }},
    };
    for (std::size_t i : {1u, 2u, 3u, 0u}) {
        const float x = 8 + static_cast<float>(i) * (card_w + 8);
        std::vector<std::size_t> order{1, 2, 3, 4, 5, 0};
        if (i != 0) order = {0, 1, 2, 3, 4, 5};
        for (std::size_t b : order) {
            const Button& button = buttons[b];
            SCOPED_TRACE(testing::Message() << "card " << char('A' + i) << ", " << button.name);
            keys_before[i] = app.slot_sound(i).get("keyboard_mode") >= 0.5;
            const float left = button.dx >= 0 ? x + button.dx : x + card_w + button.dx;
            const auto [before, held] = held_click(static_cast<int>(left + button.w / 2), line,
                                                   {static_cast<int>(left) + 3, line});
            EXPECT_TRUE(near(held, lit(before), 2)) << "held " << held << ", fill " << before;
            EXPECT_TRUE(button.done(i));
            EXPECT_EQ(app.edited_slot, 0u);
            app.dialog.reset();
        }
    }
    // A click on a card away from its buttons edits that slot.
    held_click(static_cast<int>(8 + 2 * (card_w + 8) + 200), static_cast<int>(r.slot_strip.y0) + 10, {0, 0});
    EXPECT_EQ(app.edited_slot, 2u);
}

}  // namespace
