// The built bundle's editor in vst3-probe, a separate host process with its own X11 window and
// run loop, under Xvfb: the picture it paints, black after terminate, the edit a click makes and
// the size request of a new slider view, told exactly once, and a host that removes the view
// inside the edit. The probe checks after every callback that its own GL binding is current.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../gui-window/label_ink.hpp"
#include "korvane/live/gui/kit/fonts.hpp"
#include "platform/picture/decode.hpp"
#include "support/built_paths.hpp"
#include "support/temp_folder.hpp"

namespace {

using nlohmann::json;

// Places on the host-mode screen at the editor's first size, 1200 × 704: the volume's "+"
// button and the "All" choice of the slider views.
constexpr const char* VOLUME_UP = "525,37";
constexpr const char* ALL_SLIDERS = "1167,74";

struct ProbeRun {
    int status = -1;
    std::vector<json> lines;
    std::string text;

    std::vector<json> calls() const {
        std::vector<json> out;
        for (const json& l : lines)
            if (l.contains("call")) out.push_back(l);
        return out;
    }
    json step(const std::string& name) const {
        for (const json& l : lines)
            if (l.value("step", "") == name) return l;
        return nullptr;
    }
};

ProbeRun editor(const std::string& args) {
    // The instrument keeps its files in a home of the test's own.
    static korvane_test::TempFolder home("editor-probe-home");
    ::setenv("KORVANE_HOME", home.path().c_str(), 1);
    const std::string command = std::string("'") + VST3_PROBE + "' editor " + args + " '" + KORVANE_VST_BUNDLE + "' 2>&1";
    ProbeRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.text.append(buffer.data(), n);
    run.status = pclose(pipe);
    std::size_t at = 0;
    while (at < run.text.size()) {
        const std::size_t end = run.text.find('\n', at);
        const std::string line = run.text.substr(at, end - at);
        at = end == std::string::npos ? run.text.size() : end + 1;
        if (!line.empty() && line[0] == '{') run.lines.push_back(json::parse(line, nullptr, false));
    }
    return run;
}

platform::picture::Rgba picture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto decoded = platform::picture::decode_png(bytes);
    return decoded ? decoded->image : platform::picture::Rgba{};
}

std::size_t lit_pixels(const platform::picture::Rgba& p) {
    std::size_t lit = 0;
    for (std::size_t i = 0; i + 3 < p.pixels.size(); i += 4)
        if (p.pixels[i] != 0 || p.pixels[i + 1] != 0 || p.pixels[i + 2] != 0) ++lit;
    return lit;
}

// How far the pixel at (x, y) stands out from the canvas toward the labels' colour.
int apart(const platform::picture::Rgba& p, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)) * 4;
    return korvane_window_check::ink_share(p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]);
}

const json EDIT_CALLS = json::parse(R"([{"call":"setDirty","state":true},{"call":"beginEdit","id":3},
    {"call":"performEdit","id":3,"value":1.0},{"call":"endEdit","id":3}])");

TEST(EditorInAHost, PaintsTheHostModeScreenAndBlackAfterTerminate) {
    korvane_test::TempFolder dir("editor-probe");
    const std::string shot = (dir.path() / "editor.png").string();
    const ProbeRun run = editor("--seconds 0.5 --screenshot '" + shot + "'");
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(run.step("attached"), json::parse(R"({"step":"attached","result":0,"again":1})"));
    EXPECT_EQ(run.step("editor")["binding_lost"], 0);
    EXPECT_TRUE(run.calls().empty()) << "an idle editor tells the host nothing";
    const auto shown = picture(shot);
    ASSERT_EQ(shown.width, 1200u);
    ASSERT_EQ(shown.height, 704u);
    EXPECT_GT(lit_pixels(shown), shown.width * shown.height / 2);
    {
        // At 1200 × 704 the canvas is drawn at 0.75: the status line's 12-point labels are nine
        // pixels high, their "l" and "i" a stroke narrower than a pixel, and every one must show.
        constexpr float zoom = 0.75f;
        korvane::live::gui::kit::Fonts fonts;
        fonts.build(zoom);
        namespace ink = korvane_window_check;
        const ImFont& font = *fonts.get({ink::STATUS_SIZE, korvane::live::gui::kit::Family::Proportional});
        const int y0 = static_cast<int>((ink::STATUS_Y - 8.0f) * zoom);
        const int y1 = static_cast<int>((ink::STATUS_Y + 8.0f) * zoom);
        for (const auto& label : ink::STATUS_LABELS) {
            const auto word = ink::letters(font, ink::STATUS_SIZE, label.text, label.x, zoom);
            EXPECT_EQ(ink::faded(word, y0, y1, ink::INK_MARGIN,
                                 [&](int x, int y) { return apart(shown, x, y); }),
                      "")
                << label.text;
        }
    }

    const std::string after = (dir.path() / "after.png").string();
    const ProbeRun stopped = editor("--seconds 1 --terminate-after 0.4 --screenshot '" + after + "'");
    ASSERT_EQ(stopped.status, 0) << stopped.text;
    EXPECT_EQ(stopped.step("terminate")["result"], 0);
    const auto black = picture(after);
    ASSERT_EQ(black.width, 1200u);
    EXPECT_EQ(lit_pixels(black), 0u);
}

TEST(EditorInAHost, AClickThatEditsTheSoundIsToldOnce) {
    const ProbeRun run = editor(std::string("--seconds 1.5 --click ") + VOLUME_UP);
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(json(run.calls()), EDIT_CALLS) << run.text;
    EXPECT_EQ(run.step("editor")["binding_lost"], 0);
    EXPECT_EQ(run.step("editor")["resizes"], 0);
}

TEST(EditorInAHost, ANewSliderViewAsksTheHostForOneResizeKeepingTheCanvasAspect) {
    const ProbeRun run = editor(std::string("--seconds 1.5 --size 1000x586 --click ") + "972,62");
    ASSERT_EQ(run.status, 0) << run.text;
    std::vector<json> resizes;
    for (const json& c : run.calls())
        if (c["call"] == "resizeView") resizes.push_back(c);
    ASSERT_EQ(resizes.size(), 1u) << run.text;
    EXPECT_EQ(resizes[0], json::parse(R"({"call":"resizeView","left":0,"top":0,"right":1000,"bottom":586})"));
    EXPECT_EQ(run.step("editor")["binding_lost"], 0);
}

// The "All" view's tooltip, long at the editor's first size, stays inside the window: its text
// (the toolkit's white, the only neutral bright ink on the screen's upper part) ends at least the
// tooltip's padding, 8 points, before the right edge.
TEST(EditorInAHost, TheAllViewsTooltipStaysInsideTheWindow) {
    korvane_test::TempFolder dir("editor-probe-tooltip");
    const std::string shot = (dir.path() / "all.png").string();
    const ProbeRun run = editor(std::string("--seconds 1.5 --click ") + ALL_SLIDERS + " --screenshot '" + shot + "'");
    ASSERT_EQ(run.status, 0) << run.text;
    const auto shown = picture(shot);
    ASSERT_EQ(shown.width, 1200u);
    int right = -1, found = 0;
    for (int y = 40; y < 200; ++y)
        for (int x = 0; x < 1200; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * shown.width + static_cast<std::size_t>(x)) * 4;
            const int lo = std::min({shown.pixels[i], shown.pixels[i + 1], shown.pixels[i + 2]});
            const int hi = std::max({shown.pixels[i], shown.pixels[i + 1], shown.pixels[i + 2]});
            if (lo >= 150 && hi - lo <= 4) {
                ++found;
                right = std::max(right, x);
            }
        }
    ASSERT_GT(found, 200) << "the tooltip's text";
    EXPECT_LE(right, 1200 - 1 - 6);
}

TEST(EditorInAHost, AHostMayRemoveTheViewInsideTheEdit) {
    const ProbeRun run = editor(std::string("--seconds 1.5 --remove-in-edit --click ") + ALL_SLIDERS);
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(run.step("removed")["result"], 0) << run.text;
    EXPECT_EQ(run.step("editor")["binding_lost"], 0);
}

}  // namespace
