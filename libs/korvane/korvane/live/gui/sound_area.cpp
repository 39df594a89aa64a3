/*
 * Draws the sound area under a given top edge, in one of two layouts picked by app.sliders. Below
 * 3 it shows the two choice lists, at exactly 2 also the bottom row, and gives the height left
 * over to the product picture or, failing that, the title card. From 3 up it stacks the engine's
 * groups and both lists with their panels at fixed offsets. Both layouts remember a clicked list
 * while drawing and run its ChoosePanel action once the loop is over. The picture lives in
 * gui.pictures, so later frames reuse the first result.
 */
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/live/gui/sound_geometry.hpp"
#include "korvane/live/panels.hpp"
#include "korvane/product/product.hpp"

namespace korvane::live::gui::screen_parts {
namespace {

constexpr Colour BLACK{0, 0, 0};
constexpr Font STRONG_13{13.0f, Family::Strong};
constexpr Font STRONG_34{34.0f, Family::Strong};
constexpr Font WORDS_16{16.0f, Family::Proportional};

void tag(ImDrawList* p, Rect r, std::string_view text, Colour fill) {
    p->AddRectFilled({r.x0, r.y0}, {r.x1, r.y1}, paint(fill), 4.0f);
    text_centred(p, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, text, STRONG_13, BLACK);
}

// The product's picture for a view flag, decoded (and uploaded, when there is a painter) once.
const std::optional<SoundPicture>& picture(Gui& gui, std::size_t flag) {
    // A nested optional: the outer one tells whether this entry has been tried, the inner one
    // whether a picture came of it.
    auto& kept = gui.pictures[flag];
    if (kept) return *kept;
    kit::Toolkit& toolkit = gui.toolkit();
    const std::string_view png = product::current().banner();
    // Without a painter nothing limits the picture's size.
    const std::uint32_t side = toolkit.max_texture_side();
    auto decoded = sound_picture({reinterpret_cast<const std::uint8_t*>(png.data()), png.size()},
                                 side > 0 ? side : std::numeric_limits<std::uint32_t>::max());
    if (!decoded) {
        // Fills the outer optional with an empty inner one. Assigning std::nullopt would leave the
        // outer empty, and a picture that can't be used would be decoded again on every frame.
        kept.emplace(std::nullopt);
        return *kept;
    }
    kept.emplace(SoundPicture{static_cast<float>(decoded->width), static_cast<float>(decoded->height),
                              toolkit.texture(*decoded)});
    return *kept;
}

// Everything hangs from the middle of a and b. With a = 100 and b = 300 the middle is 200, the
// name starts at 148, the kicker at 124 and the description at 194, so a missing kicker or
// description moves nothing else.
void title_card(Gui& gui, Rect c, float a, float b) {
    App& app = gui.app();
    ImDrawList* p = painter();
    ImFont* strong = kit::Toolkit::current().font(STRONG_34);
    ImFont* words = kit::Toolkit::current().font(WORDS_16);
    const float cx = (c.x0 + c.x1) / 2, my = (a + b) / 2;
    const std::string name = app.changed() ? app.preset_name + " *" : app.preset_name;
    const float name_top = my - 18 - STRONG_34.size;
    p->AddText(strong, STRONG_34.size, {cx - width(name, STRONG_34) / 2, name_top}, paint(TEXT), name.data(),
               name.data() + name.size());
    // Takes the bare preset name, without the " *" added for drawing: card_words compares it with
    // the opened preset's name, and the mark would break the match.
    const CardWords words_of = card_words(app.preset_name, app.opened_preset);
    if (!words_of.kicker.empty()) {
        const std::string& k = words_of.kicker;
        p->AddText(words, WORDS_16.size, {cx - width(k, WORDS_16) / 2, name_top - 8 - WORDS_16.size}, paint(DIM),
                   k.data(), k.data() + k.size());
    }
    if (!words_of.description.empty()) {
        const std::string& d = words_of.description;
        // Measured and drawn with the same wrap width, so that centring the measured block centres
        // what is drawn. An area 1016 wide wraps at 600; narrow ones stay at 200.
        const float wrap = std::max(0.6f * (c.width() - 16), 200.0f);
        const ImVec2 block = words->CalcTextSizeA(WORDS_16.size, FLT_MAX, wrap, d.data(), d.data() + d.size());
        p->AddText(words, WORDS_16.size, {cx - block.x / 2, my - 6}, paint(DIM), d.data(), d.data() + d.size(), wrap);
    }
}

// Views 1 and 2: the two lists in a row, then the bottom row (view 2), then the picture or the
// title card in what is left.
void lists_and_picture(Gui& gui, Rect c, float top) {
    App& app = gui.app();
    ImDrawList* p = painter();
    const auto [space, amplifier] = app.selections();
    std::optional<std::uint64_t> clicked;
    for (const ChoiceList& list : choice_lists()) {
        const float x = list.index == 1 ? c.x0 + 8 : c.x0 + 308;
        tag(p, {x, top, x + 76, top + 20}, list.name, list.colour);
        if (chooser(Id("list", list.index), {x + 82, top, x + 272, top + 20}, list.index == 1 ? amplifier : space,
                    list.colour))
            clicked = list.index;
    }
    // Run after both choosers are drawn, so that both show the selections read at the top of this
    // call.
    if (clicked) app.run_action(Action::with_index(Action::Tag::ChoosePanel, *clicked));

    const float a = top + 28;
    // The lowest 142 points of the area stay free. In view 2 the bottom row takes the 176 above
    // that and a gap of 22: with c.y1 = 800, b starts at 658, the row spans 482 to 658, and b ends
    // at 460.
    float b = c.y1 - 142;
    if (app.sliders == 2) {
        gui.bottom_row({c.x0 + 8, b - 176, c.x1 - 8, b}, false);
        b -= 198;
    }
    // The picture needs more than 40 points of height and the title card more than 60; with less,
    // nothing is drawn here. The picture is decoded only once there is room for it.
    if (b - a > 40) {
        const auto& shown = picture(gui, app.sliders == 2 ? 1 : 0);
        if (shown) {
            const Rect area{c.x0 + 8, a, c.x1 - 8, b};
            const Cover uv = picture_cover(area.width(), area.height(), shown->width, shown->height);
            p->AddImageRounded(shown->texture.get(), {area.x0, area.y0}, {area.x1, area.y1}, {uv.u0, uv.v0}, {uv.u1, uv.v1},
                               paint(WHITE), 6.0f);
            p->AddRect({area.x0, area.y0}, {area.x1, area.y1}, paint(PICTURE_EDGE), 6.0f, 0, 1.5f);
            return;
        }
    }
    if (b - a > 60) title_card(gui, c, a, b);
}

// View 3: the engine's groups in a row, then each list with its panels.
void all_groups(Gui& gui, Rect c, float t) {
    // Rows lie at fixed distances from t: engine panels from t + 24 to t + 214, the Amplifier row
    // at t + 220 and the Space row at t + 404, whose bottom row ends at t + 604.
    App& app = gui.app();
    ImDrawList* p = painter();
    const EngineGroups engine = engine_groups(app.sound.get("engine"));
    tag(p, {c.x0 + 8, t, c.x0 + 120, t + 20}, engine.tag, ENGINE_ACCENT);
    text_left(p, c.x0 + 132, t + 10, fmt::format("sets {}", fmt::join(engine.panels, ", ")), WORDS_12, DIM);
    const float w = group_width(c.width(), engine.panels.size());
    for (std::size_t i = 0; i < engine.panels.size(); ++i) {
        const float x = c.x0 + 8 + static_cast<float>(i) * (w + 8);
        gui.panel_in_columns({x, t + 24, x + w, t + 214}, engine.panels[i], ENGINE_ACCENT,
                             panel_knobs(engine.panels[i]), 1);
    }

    const auto [space, amplifier] = app.selections();
    // Indexed by list.index, so Space must come first here although the loop below draws Amplifier
    // first.
    const std::string shown[2] = {std::string(space), std::string(amplifier)};
    std::optional<std::uint64_t> clicked;
    float y = t + 220;
    for (const ChoiceList& list : choice_lists()) {
        tag(p, {c.x0 + 8, y, c.x0 + 120, y + 20}, list.name, list.colour);
        if (chooser(Id("list", list.index), {c.x0 + 126, y, c.x0 + 296, y + 20}, shown[list.index], list.colour))
            clicked = list.index;
        text_left(p, c.x0 + 310, y + 10, fmt::format("sets {}  \u00b7  key {}", fmt::join(list.groups, ", "), list.key),
                  WORDS_12, DIM);
        if (list.index == 1) {
            // Four equal columns after five 8-point gaps. Amp spans three columns and the two gaps
            // between them, Cabinet the fourth: at width 1000, q is 240, Amp runs from 8 to 744
            // and Cabinet from 752 to 992.
            const float q = (c.width() - 40) / 4;
            gui.panel_in_columns({c.x0 + 8, y + 24, c.x0 + 24 + 3 * q, y + 178}, "Amp", list.colour,
                                 panel_knobs("Amp"), 3);
            gui.panel_in_columns({c.x0 + 32 + 3 * q, y + 24, c.x0 + 32 + 4 * q, y + 178}, "Cabinet", list.colour,
                                 panel_knobs("Cabinet"), 1);
            // Only the Amplifier branch moves y on. This relies on choice_lists giving Amplifier
            // first; in the other order both rows would land on the same spot.
            y += 184;
        } else {
            gui.bottom_row({c.x0 + 8, y + 24, c.x1 - 8, y + 200}, true);
        }
    }
    if (clicked) app.run_action(Action::with_index(Action::Tag::ChoosePanel, *clicked));
}

}  // namespace

void sound_area(Gui& gui, Rect c, float top) {
    if (gui.app().sliders >= 3)
        all_groups(gui, c, top);
    else
        lists_and_picture(gui, c, top);
}

}  // namespace korvane::live::gui::screen_parts
