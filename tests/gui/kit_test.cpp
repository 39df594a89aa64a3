#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "frame_fixture.hpp"
#include "korvane/live/gui/kit/zoom.hpp"
#include "korvane/live/gui/widgets.hpp"

namespace {

using namespace korvane_gui_test;
namespace gui = korvane::live::gui;

TEST(Zoom, FitsTheCanvasWithinItsLimits) {
    struct Case {
        float w, h;
        bool host;
        float z;
    };
    for (const Case c : {Case{3200, 1984, false, 2.0f}, Case{800, 400, false, 400.0f / 992.0f},
                         Case{300, 200, false, 0.4f}, Case{1600, 938, true, 1.0f}, Case{1600, 938, false, 938.0f / 992.0f},
                         Case{20000, 20000, false, 4.0f}, Case{3200, NAN, false, 2.0f}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << (c.host ? " host" : ""));
        EXPECT_NEAR(kit::fitted_zoom(c.w, c.h, c.host), c.z, 1e-6);
        EXPECT_NEAR(kit::zoom_change(c.w, c.h, c.host, 1.7f).value_or(-1.0f), c.z, 1e-6);
    }
    EXPECT_NEAR(kit::fitted_zoom(800, 400, false), 0.4032f, 0.0001f);
    // Within 0.002 the zoom is left alone, so it is not set again every frame.
    EXPECT_FALSE(kit::zoom_change(3200, 1984, false, 2.0f));
    EXPECT_FALSE(kit::zoom_change(3200, 1984, false, 2.0019f));
    EXPECT_EQ(kit::zoom_change(3200, 1984, false, 2.0025f), 2.0f);
}

TEST(Wheel, StepsFromLinesAndPoints) {
    using kit::WheelEvent;
    using kit::WheelUnit;
    struct Case {
        std::vector<kit::Event> events;
        std::int32_t steps;
    };
    const std::vector<Case> cases{
        {{WheelEvent{0, 1, WheelUnit::Lines}}, 1},
        {{WheelEvent{0, 10, WheelUnit::Points}}, 1},
        {{WheelEvent{0, 60, WheelUnit::Points}}, 1},
        {{WheelEvent{0, 80, WheelUnit::Points}}, 2},
        {{WheelEvent{0, 25, WheelUnit::Points}}, 1},
        {{WheelEvent{0, -75, WheelUnit::Points}}, -2},
        {{WheelEvent{0, -1, WheelUnit::Pages}, WheelEvent{-1, 0, WheelUnit::Lines}}, -2},
        {{WheelEvent{3, -3, WheelUnit::Lines}}, 0},
        {{WheelEvent{0, NAN, WheelUnit::Lines}}, 0},
        {{WheelEvent{0, 1e30f, WheelUnit::Lines}}, 2147483647},
        {{kit::PointerMove{4, 4}}, 0},
        {{}, 0},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kit::wheel_steps(cases[i].events), cases[i].steps);
    }
}

TEST(Fonts, EachFamilyAndSizeIsBakedAtTheZoomAndScaledBack) {
    kit::Fonts fonts;
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    EXPECT_FALSE(fonts.built_for(2.0f));
    fonts.build(2.0f, t0);
    EXPECT_TRUE(fonts.built_for(2.0f));
    EXPECT_FALSE(fonts.built_for(1.0f));
    ASSERT_TRUE(fonts.has_words());
    ASSERT_TRUE(fonts.has_strong());
    for (auto family : {kit::Family::Proportional, kit::Family::Monospace, kit::Family::Strong}) {
        ImFont* font = fonts.get({12.5f, family});
        ASSERT_NE(font, nullptr);
        EXPECT_FLOAT_EQ(font->FontSize, 25.0f);
        EXPECT_FLOAT_EQ(font->Scale, 0.5f);
        for (ImWchar c : {u'é', u'ő', u'▶', u'■', u'●', u'−', u'…', u'·', u'“', u'”', u'£', u'§', u'½', u'–', u'®',
                          u'♯'})
            EXPECT_NE(font->FindGlyphNoFallback(c), nullptr) << static_cast<int>(c);
    }
    EXPECT_NE(fonts.get({13, kit::Family::Proportional}), fonts.get({13, kit::Family::Strong}));
    EXPECT_NE(fonts.get({13, kit::Family::Proportional}), fonts.get({13, kit::Family::Monospace}));
    // A size between the baked ones takes the nearest.
    EXPECT_EQ(fonts.get({33.2f, kit::Family::Monospace}), fonts.get({34, kit::Family::Monospace}));

    // The same zoom never rebuilds; another waits until 250 ms after the last build.
    EXPECT_FALSE(fonts.due(2.0f, t0 + std::chrono::seconds(5)));
    EXPECT_FALSE(fonts.due(1.5f, t0 + std::chrono::milliseconds(249)));
    EXPECT_TRUE(fonts.due(1.5f, t0 + std::chrono::milliseconds(250)));
}

TEST(Fonts, MissingFacesFallBackToTheToolkitsOwn) {
    kit::Fonts fonts("/nonexistent");
    fonts.build(1.0f);
    EXPECT_FALSE(fonts.has_words());
    // Without "strong" the family is the proportional one.
    EXPECT_EQ(fonts.get({13, kit::Family::Strong}), fonts.get({13, kit::Family::Proportional}));
    EXPECT_NE(fonts.get({13, kit::Family::Proportional})->FindGlyphNoFallback(u'A'), nullptr);
}

// Toolkits made one after another on the same fonts draw with the atlas already baked at their
// zoom; a zoom of their own bakes it anew.
TEST(Fonts, ToolkitsMadeOneAfterAnotherShareTheBakedAtlas) {
    const auto fonts = std::make_shared<kit::Fonts>();
    {
        kit::Toolkit first(fonts);
        EXPECT_EQ(ImGui::GetIO().Fonts, &fonts->atlas());
    }
    ASSERT_TRUE(fonts->built_for(1.0f));
    // Every bake sets the padding to 1: a mark that only a new bake undoes.
    fonts->atlas().TexGlyphPadding = 7;
    kit::Toolkit second(fonts);
    EXPECT_EQ(fonts->atlas().TexGlyphPadding, 7) << "baked again at the same zoom";
    EXPECT_NE(second.font({13.0f, kit::Family::Proportional}), nullptr);

    second.set_zoom_factor(2.0f);
    kit::FrameInput input;
    input.width = 800;
    input.height = 600;
    second.begin(input, std::chrono::steady_clock::now() + std::chrono::hours(1));
    second.end();
    EXPECT_TRUE(fonts->built_for(2.0f));
    EXPECT_EQ(fonts->atlas().TexGlyphPadding, 1);
}

// At a zoom that puts whole points between pixels (0.75, the editor's first size), every glyph
// is moved to start on a whole pixel, where it shows as it was baked; shapes stay where they were
// put.
TEST(Toolkit, GlyphsLandOnWholePixels) {
    kit::Toolkit toolkit(std::make_shared<kit::Fonts>());
    toolkit.set_zoom_factor(0.75f);
    kit::FrameInput input;
    input.width = 1200;
    input.height = 704;
    for (int pass = 0; pass < 2; ++pass) {  // a new window shows from its second frame
        input.seconds = pass;
        toolkit.begin(input, std::chrono::steady_clock::now() + std::chrono::hours(1));
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("canvas", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImDrawList* p = gui::painter();
        p->AddRectFilled(ImVec2(10.3f, 10.3f), ImVec2(50.3f, 20.3f), IM_COL32_WHITE);
        gui::text_left(p, 13.3f, 50.1f, "load 0.0%", {12.5f, gui::Family::Monospace}, gui::DIM);
        gui::text_left(p, 101.7f, 50.1f, "voices", {12.0f, gui::Family::Proportional}, gui::DIM);
        ImGui::End();
        toolkit.end();
    }

    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    int glyph_corners = 0, rect_corners = 0;
    for (int l = 0; l < ImGui::GetDrawData()->CmdListsCount; ++l)
        for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[l]->VtxBuffer) {
            if (v.uv.x == white.x && v.uv.y == white.y) {
                rect_corners += v.pos.x == 10.3f || v.pos.x == 50.3f;
                continue;
            }
            ++glyph_corners;
            for (float at : {v.pos.x * 0.75f, v.pos.y * 0.75f}) EXPECT_NEAR(at, std::round(at), 1e-3f) << at;
        }
    EXPECT_EQ(glyph_corners, 4 * 14);  // the letters, digits and signs, spaces leave none
    EXPECT_EQ(rect_corners, 4);
}

// The toolkit sees one state per button a frame: a press and release arriving together must not
// be lost, nor counted twice.
TEST(Feeder, PressAndReleaseInOneFrameClickOnceInTheNext) {
    Frames frames;
    int clicks = 0;
    const auto draw = [&] {
        clicks += gui::button("b", {100, 100, 200, 130}, "Go", {50, 60, 80}, gui::TEXT) ? 1 : 0;
    };
    frames.frame({move(150, 115)}, draw);
    frames.frame({press(), release()}, draw);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(frames.held);  // the release waits, and asks for the next frame at once
    frames.frame({}, draw);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(frames.held);
    frames.frame({}, draw);
    EXPECT_EQ(clicks, 1);

    // Two clicks in one frame are two clicks, over three frames.
    frames.frame({press(), release(), press(), release()}, draw);
    frames.frame({}, draw);
    frames.frame({}, draw);
    frames.frame({}, draw);
    EXPECT_EQ(clicks, 3);
}

TEST(Feeder, PointerIsInPointsAtTheZoom) {
    Frames frames;
    frames.toolkit.set_zoom_factor(2.0f);
    kit::FrameInput input;
    input.width = 3200;
    input.height = 1984;
    input.events = {move(300, 500)};
    input.seconds = 1;
    frames.toolkit.begin(input);
    EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.x, 150.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().MousePos.y, 250.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplaySize.x, 1600.0f);
    EXPECT_FLOAT_EQ(ImGui::GetIO().DisplayFramebufferScale.y, 2.0f);
    EXPECT_FALSE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
    EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
    frames.toolkit.end();
}

}  // namespace
