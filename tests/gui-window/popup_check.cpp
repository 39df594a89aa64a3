// The pop-ups over the main screen in a real window, their pixels read back.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <SDL.h>

#include <string_view>
#include <vector>

#include "korvane/live/gui/run.hpp"
#include "window_check.hpp"

namespace {

namespace gui = korvane::live::gui;
using korvane::live::Dialog;
using korvane::live::LayerEdit;
using korvane::live::ListKind;
using korvane_window_check::at;
using korvane_window_check::InAWindow;
using korvane_window_check::near;
using korvane_window_check::Pixel;
using Picture = platform::picture::Rgba;

constexpr Pixel CANVAS{16, 18, 22};
constexpr Pixel SHADED{7, 7, 9};  // the canvas under black at alpha 150
constexpr Pixel BORDER{60, 140, 240};
constexpr Pixel FILL{23, 26, 32};

// The pop-up drawn in the last frame: each is named by the pair ("over the sheet", its title).
ImGuiWindow* shown_pop_up() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->Active && std::string_view(w->Name).starts_with("###over the sheet/")) return w;
    return nullptr;
}

// The pop-up's frame in the picture: a blue border 2 points wide on its left edge halfway down,
// the fill just inside it, and a rounded corner that shows what lies under the pop-up.
void expect_frame(const Picture& pixels, const ImGuiWindow& pop, Pixel under) {
    const int x0 = static_cast<int>(pop.Pos.x);
    const int y0 = static_cast<int>(pop.Pos.y);
    const int cy = static_cast<int>(pop.Pos.y + pop.Size.y / 2.0f);
    bool border = false;
    for (int x = x0; x <= x0 + 2; ++x) border = border || at(pixels, x, cy) == BORDER;
    EXPECT_TRUE(border) << pop.Name;
    EXPECT_EQ(at(pixels, x0 + 8, cy), FILL) << pop.Name;
    // A square corner would be the border's own blue; round by 6 points it keeps only a trace of
    // the border's smoothed edge.
    const Pixel corner = at(pixels, x0, y0);
    EXPECT_LT(static_cast<double>(corner.b - under.b) / (BORDER.b - under.b), 0.35) << pop.Name << ": " << corner;
}

// Rows or columns of pixels, first and last included.
struct Stretch {
    int first, last;
    int size() const { return last - first + 1; }
};

// Where pixels of colour `c` lie in the rectangle from (x0, y0) to (x1, y1), seen along one axis:
// the runs of columns (`across`) or of rows that hold at least one.
std::vector<Stretch> runs(const Picture& pixels, int x0, int y0, int x1, int y1, Pixel c, bool across) {
    std::vector<Stretch> out;
    const int from = across ? x0 : y0;
    const int to = across ? x1 : y1;
    for (int i = from; i <= to; ++i) {
        bool holds = false;
        for (int j = across ? y0 : x0; j <= (across ? y1 : x1) && !holds; ++j)
            holds = at(pixels, across ? i : j, across ? j : i) == c;
        if (!holds) continue;
        if (!out.empty() && out.back().last == i - 1)
            out.back().last = i;
        else
            out.push_back({i, i});
    }
    return out;
}

std::vector<Stretch> runs_in(const Picture& pixels, const ImGuiWindow& pop, Pixel c, bool across) {
    return runs(pixels, static_cast<int>(pop.Pos.x), static_cast<int>(pop.Pos.y),
                static_cast<int>(pop.Pos.x + pop.Size.x) - 1, static_cast<int>(pop.Pos.y + pop.Size.y) - 1, c, across);
}

// The shade darkens the screen around the framed pop-up, and Esc takes both away.
TEST_F(InAWindow, HelpOverTheScreenAndEscCloses) {
    ASSERT_NO_FATAL_FAILURE(open_screen());
    raw->dialog = Dialog{Dialog::List{.title = "Help", .kind = ListKind::KeyHelp}};
    run(*screen, 3);
    const auto pixels = shot(*screen);
    ASSERT_EQ(pixels.width, 1600u);

    EXPECT_TRUE(near(at(pixels, 5, 40), SHADED, 1)) << at(pixels, 5, 40);
    ImGuiWindow* pop = ImGui::FindWindowByName("###over the sheet/Help");
    ASSERT_TRUE(pop);
    expect_frame(pixels, *pop, SHADED);
    EXPECT_NEAR(pop->Pos.x + pop->Size.x / 2.0f, 800.0f, 1.0f);

    deliver(*screen, korvane_window_check::key_down(*window, SDLK_ESCAPE));
    run(*screen, 1);
    EXPECT_FALSE(raw->dialog);
    screen->frame(*window);
    const auto after = window->read_pixels();
    EXPECT_EQ(at(after, 5, 40), CANVAS);
}

// A slot's layers over the shade: its ticked boxes (green, with their check marks) on the rows of
// "Sounds" and "MIDI channels"; a single channel chosen moves the second one a row down.
TEST_F(InAWindow, SlotLayersTicksOverTheShade) {
    ASSERT_NO_FATAL_FAILURE(open_screen());
    raw->dialog = Dialog{Dialog::Layers{.slot = 0}};
    run(*screen, 3);
    auto pixels = shot(*screen);

    EXPECT_TRUE(near(at(pixels, 5, 40), SHADED, 1)) << at(pixels, 5, 40);
    ImGuiWindow* pop = shown_pop_up();
    ASSERT_TRUE(pop);
    expect_frame(pixels, *pop, SHADED);
    EXPECT_NEAR(pop->Pos.x + pop->Size.x / 2.0f, 800.0f, 1.0f);
    EXPECT_NEAR(pop->Pos.y + pop->Size.y / 2.0f, 496.0f, 1.0f);

    constexpr Pixel TICKED{30, 92, 50};
    constexpr Pixel CHECK{60, 210, 90};
    const auto ticks = runs_in(pixels, *pop, TICKED, false);
    ASSERT_EQ(ticks.size(), 2u);  // "On" and "All"
    for (const Stretch& t : ticks) {
        EXPECT_NEAR(t.size(), 14, 1);
        EXPECT_EQ(runs(pixels, static_cast<int>(pop->Pos.x), t.first, static_cast<int>(pop->Pos.x + pop->Size.x) - 1,
                       t.last, CHECK, true)
                      .size(),
                  1u);
    }
    // A row is as tall as its control or its hint wrapped in the last column, whichever is taller,
    // with the control centred: each of the five rows from "Sounds" down to "MIDI channels" is
    // 26 high (a stepper's buttons, or a hint of two 13-point lines beside a tick 20 high), with
    // four gaps of 10.
    EXPECT_NEAR(ticks[1].first - ticks[0].first, 4 * 26 + 4 * 10, 1);

    raw->layer_edit(0, LayerEdit{LayerEdit::Kind::Channel, 2});
    run(*screen, 1);
    pixels = shot(*screen);
    const auto moved = runs_in(pixels, *pop, TICKED, false);
    ASSERT_EQ(moved.size(), 2u);  // "On" and channel 3, on the row below "All"
    EXPECT_EQ(moved[0].first, ticks[0].first);
    // From the tick 3 below the top of its 26-high row to the top of the next, 10 lower.
    EXPECT_NEAR(moved[1].first - ticks[1].first, 26 - 3 + 10, 1);
}

// The key curve has no shade: the screen shows unchanged around it. Its eight bars stand one
// eighth of the plot apart, the selected one (C4 when it opens) amber, the others violet.
TEST_F(InAWindow, KeyCurveBarsWithoutShade) {
    ASSERT_NO_FATAL_FAILURE(open_screen());
    raw->open_curve("pluck_soft");
    run(*screen, 3);
    const auto pixels = shot(*screen);

    EXPECT_EQ(at(pixels, 5, 40), CANVAS);
    ImGuiWindow* pop = shown_pop_up();
    ASSERT_TRUE(pop);
    expect_frame(pixels, *pop, CANVAS);
    EXPECT_NEAR(pop->Pos.x + pop->Size.x / 2.0f, 800.0f, 1.0f);

    const auto others = runs_in(pixels, *pop, Pixel{200, 90, 210}, true);
    const auto selected = runs_in(pixels, *pop, Pixel{235, 200, 50}, true);
    ASSERT_EQ(others.size(), 7u);
    ASSERT_EQ(selected.size(), 1u);
    std::vector<Stretch> bars(others.begin(), others.begin() + 3);
    bars.push_back(selected[0]);
    bars.insert(bars.end(), others.begin() + 3, others.end());
    // The plot is the 630-point area less 62 at its left and 8 at its right: K = 70, and each bar
    // leaves 6 points free on either side.
    for (std::size_t i = 0; i < bars.size(); ++i) {
        EXPECT_NEAR(bars[i].size(), 58, 1.5) << i;
        if (i > 0) {
            EXPECT_NEAR(bars[i].first - bars[i - 1].first, 70, 1) << i;
        }
    }
    EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end(), [](Stretch a, Stretch b) { return a.first < b.first; }));
}

// The compare hangs 84 points below the window's top centre with no shade; of its two "Hear"
// buttons the one of the sound being heard is lit.
TEST_F(InAWindow, CompareHangsFromTheTopAndLightsTheSoundHeard) {
    ASSERT_NO_FATAL_FAILURE(open_screen());
    raw->start_compare("set:1");
    ASSERT_TRUE(raw->compare);
    ASSERT_FALSE(raw->compare->differences.empty());
    run(*screen, 3);
    auto pixels = shot(*screen);

    EXPECT_EQ(at(pixels, 5, 40), CANVAS);
    ImGuiWindow* pop = shown_pop_up();
    ASSERT_TRUE(pop);
    expect_frame(pixels, *pop, CANVAS);
    EXPECT_NEAR(pop->Pos.y, 84.0f, 0.5f);
    EXPECT_NEAR(pop->Pos.x + pop->Size.x / 2.0f, 800.0f, 1.0f);
    EXPECT_EQ(at(pixels, 800, 82), CANVAS);
    bool border = false;
    for (int y = 84; y <= 86; ++y) border = border || at(pixels, 800, y) == BORDER;
    EXPECT_TRUE(border);

    constexpr Pixel LIT{70, 84, 112};
    constexpr Pixel DIM{50, 60, 80};
    // The hear row is the first that holds the lit fill.
    const auto lit_rows = runs_in(pixels, *pop, LIT, false);
    ASSERT_FALSE(lit_rows.empty());
    const Stretch band = lit_rows[0];
    EXPECT_NEAR(band.size(), 32, 1);
    const auto hear_row = [&](const Picture& p, Pixel c) {
        return runs(p, static_cast<int>(pop->Pos.x), band.first, static_cast<int>(pop->Pos.x + pop->Size.x) - 1,
                    band.last, c, true);
    };
    auto lit = hear_row(pixels, LIT);
    auto dim = hear_row(pixels, DIM);
    ASSERT_EQ(lit.size(), 1u);
    ASSERT_EQ(dim.size(), 1u);
    EXPECT_LT(lit[0].last, dim[0].first);  // "Hear yours" first
    EXPECT_GE(lit[0].size(), 299);
    EXPECT_GE(dim[0].size(), 299);

    raw->compare_hear(true);
    run(*screen, 1);
    pixels = shot(*screen);
    lit = hear_row(pixels, LIT);
    dim = hear_row(pixels, DIM);
    ASSERT_EQ(lit.size(), 1u);
    ASSERT_EQ(dim.size(), 1u);
    EXPECT_LT(dim[0].last, lit[0].first);
}

}  // namespace
