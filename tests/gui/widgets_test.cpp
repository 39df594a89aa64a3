/*
 * Checks the shared widgets from the outside: what they return, which colours a frame drew and
 * whether a tooltip is up. Each test draws through a lambda, usually moving the pointer in one
 * frame, pressing in the next and releasing in a later one, because hover, press and click are
 * separate states. Results are gathered in captured variables that outlive the frames, so an
 * answer from an unexpected frame is caught too. Expected colours are worked out from the fill: 22
 * more per channel while hovered and 44 more while pressed, up to 255.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "frame_fixture.hpp"
#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/live/gui/widgets.hpp"

namespace {

using namespace korvane_gui_test;
namespace gui = korvane::live::gui;

// Packs the channels as ImGui does, so the result can be compared with drawn colours. It is opaque
// unless an alpha is given.
ImU32 rgb(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }

TEST(Button, FaceLightensWhileHoveredAndPressed) {
    Frames frames;
    bool clicked = false;
    const auto draw = [&] { clicked |= gui::button("b", {100, 100, 200, 130}, "Go", {240, 60, 80}, gui::TEXT); };
    frames.frame({move(10, 10)}, draw);
    EXPECT_TRUE(frames.shows(rgb(240, 60, 80)));
    frames.frame({move(150, 115)}, draw);
    // Hovering adds 22 to each channel: 240 + 22 stops at 255, 60 becomes 82 and 80 becomes 102.
    // Pressing adds 44, giving 255, 104 and 124.
    EXPECT_TRUE(frames.shows(rgb(255, 82, 102)));
    frames.frame({press()}, draw);
    EXPECT_TRUE(frames.shows(rgb(255, 104, 124)));
    EXPECT_FALSE(clicked);
    // Released away from it: no click.
    frames.frame({move(10, 10), release()}, draw);
    // One more frame catches a click that would be reported late.
    frames.frame({}, draw);
    EXPECT_FALSE(clicked);
}

TEST(Button, SeparateRowsAndDisabledAreasDoNotClick) {
    Frames frames;
    int clicked[2]{};
    bool disabled = false;
    const auto draw = [&] {
        ImGui::BeginDisabled(disabled);
        // Both rows share the text "row" and differ by index alone, so a click counted for the
        // wrong row would show identities running together. They span y 100 to 130 and 140 to 170,
        // which puts the pointer at 155 in the second.
        for (std::uint64_t i = 0; i < 2; ++i)
            if (gui::tip_button({"row", i}, {100.0f, 100.0f + 40.0f * i, 200.0f, 130.0f + 40.0f * i}, "Go", "tip",
                                {50, 60, 80}, gui::TEXT))
                ++clicked[i];
        ImGui::EndDisabled();
    };
    frames.frame({}, draw);
    frames.frame({move(150, 155)}, draw);
    EXPECT_TRUE(Frames::tooltip_shown());
    frames.frame({press()}, draw);
    frames.frame({release()}, draw);
    EXPECT_EQ(clicked[0], 0);
    EXPECT_EQ(clicked[1], 1);
    disabled = true;
    // The pointer still rests on the second row, so being disabled is what stops this click.
    frames.frame({press()}, draw);
    frames.frame({release()}, draw);
    EXPECT_EQ(clicked[1], 1);
    EXPECT_FALSE(Frames::tooltip_shown());
    // The fill fades with the disabled look.
    const int alpha = static_cast<int>(std::lround(255 * ImGui::GetStyle().DisabledAlpha));
    EXPECT_TRUE(frames.shows(rgb(50, 60, 80, alpha)));
}

// A hand holds a click for a tenth of a second or more: several frames at the window's pace. Every
// kind of control and identity takes exactly one click however many frames the button is held,
// and a face shows the pressed colour in each of them.
TEST(Press, EveryIdentityKindClicksOnceHoweverLongItIsHeld) {
    namespace parts = korvane::live::gui::screen_parts;
    const gui::Rect r{100, 100, 200, 130};
    // Chosen to match the pressed colour checked below: 50, 60 and 80 plus 44 give 94, 104 and
    // 124. The choosers take no fill and must still show that same colour.
    const gui::Colour fill{50, 60, 80};
    struct Kind {
        const char* name;
        // Wrapping each call as a bool lets widgets with different parameters and results share
        // one loop. The lambdas hold r and fill by reference, so both must outlive the list.
        std::function<bool()> draw;
        bool face;  // paints the pressed colour (94, 104, 124) while held
    };
    const std::vector<Kind> kinds{
        {"button, text", [&] { return gui::button("go", r, "Go", fill, gui::TEXT); }, true},
        {"button, text and index", [&] { return gui::button({"row", 3}, r, "Go", fill, gui::TEXT); }, true},
        {"tip button, text and index", [&] { return gui::tip_button({"keys", 2}, r, "Keys", "tip", fill, gui::TEXT); },
         true},
        {"chooser, text", [&] { return gui::chooser("space", r, "Hall", gui::TEXT); }, true},
        {"chooser, text and index", [&] { return gui::chooser({"amp", 1}, r, "Clean", gui::TEXT); }, true},
        {"area, text", [&] { return parts::area("midi out", r).clicked; }, false},
        {"area, text and index", [&] { return parts::area({"slot", 0}, r).clicked; }, false},
        {"pop-up button", [&] {
             // The pop-up button takes no rectangle and is placed at ImGui's cursor, so the cursor
             // is moved to put it under the same pointer position as the others.
             ImGui::SetCursorScreenPos({r.x0, r.y0});
             return gui::act("OK", fill);
         },
         false},
    };
    for (const Kind& kind : kinds) {
        // The count includes the frame of the press itself, so 1 skips the holding loop and 30
        // runs it 29 times.
        for (int held : {1, 2, 5, 30}) {
            SCOPED_TRACE(testing::Message() << kind.name << ", held " << held << " frames");
            // A fresh context for each case keeps a held button or an active item from leaking
            // into the next.
            Frames frames;
            int clicks = 0;
            const auto draw = [&] { clicks += kind.draw() ? 1 : 0; };
            frames.frame({move(110, 110)}, draw);
            frames.frame({press()}, draw);
            for (int i = 1; i < held; ++i) {
                frames.frame({}, draw);
                if (kind.face) {
                    EXPECT_TRUE(frames.shows(rgb(94, 104, 124))) << "frame " << i;
                }
            }
            // Nothing may be reported while the button is down; the click belongs to the release.
            EXPECT_EQ(clicks, 0);
            frames.frame({release()}, draw);
            // An idle frame after the release would reveal a second click.
            frames.frame({}, draw);
            EXPECT_EQ(clicks, 1);
        }
    }
}

TEST(Chooser, ShowsTheWholeTextAsTooltipOnlyWhenItIsCut) {
    Frames frames;
    const std::string text = "Small room with a long name";
    float w = 0;
    // Measuring needs a frame in progress, so it gets one of its own before the chooser is drawn.
    frames.frame({}, [&] { w = gui::width(text, {13, gui::Family::Proportional}); });
    ASSERT_GT(w, 50.0f);
    // The text needs 26 points beyond its own width. One point less cuts it and brings the
    // tooltip, one point more shows it whole.
    for (const auto& [chooser_width, tip] : {std::pair{w + 25.0f, true}, std::pair{w + 27.0f, false}}) {
        SCOPED_TRACE(chooser_width);
        const auto draw = [&] { gui::chooser("c", {100, 100, 100 + chooser_width, 124}, text, gui::TEXT); };
        frames.frame({move(110, 110)}, draw);
        frames.frame({}, draw);
        EXPECT_EQ(Frames::tooltip_shown(), tip);
        // The hover colour, 50, 60 and 80 plus 22, proves the pointer is on the chooser, so a
        // missing tooltip is not just a missed hover.
        EXPECT_TRUE(frames.shows(rgb(72, 82, 102)));
    }
}

TEST(Act, IsTheLabelWidthPlus26By26) {
    Frames frames;
    ImVec2 size;
    float w = 0;
    frames.frame({}, [&] {
        gui::act("OK", {30, 92, 50});
        // ImGui reports the size of the last item, so this has to follow the button directly.
        size = ImGui::GetItemRectSize();
        w = gui::width("OK", {13, gui::Family::Proportional});
    });
    EXPECT_FLOAT_EQ(size.x, w + 26.0f);
    EXPECT_FLOAT_EQ(size.y, 26.0f);
    EXPECT_TRUE(frames.shows(rgb(30, 92, 50)));
}

TEST(SmallSlider, ClicksMapAlongTheTrackAndClampAtItsEnds) {
    // Track from x0 + 58 to x1 − 34; the interaction starts 6 points before it and ends 6 after.
    const gui::Rect r{100, 100, 400, 120};
    struct Case {
        float x;
        double value;
    };
    // The track runs from 158 to 366, 208 points long, so 262 is 104 points along and gives 50.
    // The points 152.5 and 371.5 lie in the margins at either side and are held to 0 and 100. No
    // expected value equals the 25 passed in.
    for (const Case c : {Case{152.5f, 0.0}, Case{158.0f, 0.0}, Case{262.0f, 50.0}, Case{371.5f, 100.0}}) {
        SCOPED_TRACE(c.x);
        Frames frames;
        std::optional<double> got;
        const auto draw = [&] {
            if (auto v = gui::small_slider("s", r, "Level", 25.0, 0.0, 100.0, "25", true)) got = v;
        };
        frames.frame({move(c.x, 110)}, draw);
        frames.frame({press()}, draw);
        // The value is answered on the press, without waiting for a release.
        ASSERT_TRUE(got);
        EXPECT_NEAR(*got, c.value, 1e-9);
    }
}

TEST(SmallSlider, DisabledIsDimTrackOnlyAndNeverAnswers) {
    Frames frames;
    std::optional<double> got;
    const auto draw = [&] {
        if (auto v = gui::small_slider("s", {100, 100, 400, 120}, "Level", 25.0, 0.0, 100.0, "25", false)) got = v;
    };
    // An enabled slider would answer about 49 here: (260 − 158) / 208 of the range.
    frames.frame({move(260, 110)}, draw);
    frames.frame({press()}, draw);
    frames.frame({release()}, draw);
    EXPECT_FALSE(got);
    EXPECT_TRUE(frames.shows(rgb(126, 134, 148)));
    EXPECT_TRUE(frames.shows(rgb(52, 58, 70)));
    // The absent colours matter as much as the present ones, since a lit slider painted over the
    // dim one would still pass the two checks above.
    EXPECT_FALSE(frames.shows(rgb(214, 218, 226)));
    EXPECT_FALSE(frames.shows(rgb(58, 150, 221)));
    EXPECT_FALSE(frames.shows(rgb(98, 190, 255)));
    EXPECT_FALSE(frames.shows(rgb(255, 255, 255)));
}

TEST(WordsIn, DrawsOnlyInsideItsRectangle) {
    Frames frames;
    frames.frame({}, [&] {
        gui::words_in(gui::painter(), {100, 100, 140, 120}, "A text far longer than forty points",
                      {13, gui::Family::Proportional}, gui::TEXT);
    });
    bool found = false;
    // ImGui keeps a clip rectangle as left, top, right and bottom in x, y, z and w, so x 100 and z
    // 140 are the sides of the given rectangle.
    const ImDrawList* list = ImGui::GetDrawData()->CmdLists[0];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        // A command without elements draws nothing, so its clip rectangle proves nothing.
        if (cmd.ElemCount == 0) continue;
        // The text's own command is clipped to the rectangle.
        if (cmd.ClipRect.x == 100 && cmd.ClipRect.z == 140) found = true;
        EXPECT_LE(cmd.ClipRect.z, 1600.0f);
    }
    EXPECT_TRUE(found);
}

TEST(PanelFrame, OutlineTakesSeventyPerCentOfTheAccentAlphaIncluded) {
    Frames frames;
    frames.frame({}, [&] { gui::frame(gui::painter(), {10, 10, 300, 200}, "EQ", gui::Colour{60, 140, 240, 200}); });
    EXPECT_TRUE(frames.shows(rgb(23, 26, 32)));
    // Each channel of the accent times 0.7: 60, 140, 240 and 200 become 42, 98, 168 and 140.
    EXPECT_TRUE(frames.shows(rgb(42, 98, 168, 140)));
    EXPECT_TRUE(frames.shows(rgb(60, 140, 240, 200)));  // the title, unscaled
    // Without an accent the panel falls back to fixed opaque colours, with no scaling.
    frames.frame({}, [&] { gui::frame(gui::painter(), {10, 10, 300, 200}, "EQ", std::nullopt); });
    EXPECT_TRUE(frames.shows(rgb(52, 58, 70)));
    EXPECT_TRUE(frames.shows(rgb(214, 218, 226)));
}

}  // namespace
