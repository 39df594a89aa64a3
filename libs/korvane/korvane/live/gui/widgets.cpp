/*
 * Implements the small controls and the text and colour helpers they share. The controls with a
 * fixed rectangle sense the pointer first, on the visible part of their area, then choose a face
 * from the result and paint it on the window's draw list. act and hint go through the toolkit's
 * own widgets instead, pushing fonts and colours that must be popped in equal number. Colours for
 * the draw list pass through paint, which applies the style's alpha, and text is placed by its
 * vertical centre through text_left.
 */
#include "korvane/live/gui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "korvane/live/gui/kit/sense.hpp"
#include "korvane/live/gui/kit/toolkit.hpp"

namespace korvane::live::gui {
namespace {

constexpr Font LABEL{13.0f, Family::Proportional};

std::uint8_t lighten(std::uint8_t c, int by) { return static_cast<std::uint8_t>(std::min(255, c + by)); }

// The result is opaque whatever alpha c had.
Colour lit(Colour c, int by) { return {lighten(c.r, by), lighten(c.g, by), lighten(c.b, by), 255}; }

ImVec4 float_colour(Colour c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

ImFont* font_of(Font font) { return kit::Toolkit::current().font(font); }

ImGuiID id_of(const Id& id) { return kit::identity(id.text, id.index); }

// Only the part inside the window's clip rectangle answers the pointer, so a control scrolled
// partly out of view cannot be clicked where it is hidden. One wholly outside gives an empty
// rectangle, not an inverted one.
ImRect clipped(const Rect& r) {
    ImRect area(r.x0, r.y0, r.x1, r.y1);
    area.ClipWithFull(ImGui::GetCurrentWindow()->ClipRect);
    return area;
}

}  // namespace

std::uint32_t paint(Colour colour) {
    // An opaque colour at a style alpha of 0.6 comes out with alpha 153.
    const float alpha = colour.a * ImGui::GetStyle().Alpha;
    return IM_COL32(colour.r, colour.g, colour.b, static_cast<int>(std::lround(alpha)));
}

ImDrawList* painter() { return ImGui::GetWindowDrawList(); }

void text_left(ImDrawList* p, float x, float cy, std::string_view text, Font font, Colour colour) {
    p->AddText(font_of(font), font.size, ImVec2(x, cy - font.size / 2.0f), paint(colour), text.data(),
               text.data() + text.size());
}

void text_centred(ImDrawList* p, float cx, float cy, std::string_view text, Font font, Colour colour) {
    text_left(p, cx - width(text, font) / 2.0f, cy, text, font, colour);
}

bool act(std::string_view label, Colour fill) {
    const float w = width(label, LABEL);
    ImGui::PushFont(font_of(LABEL));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    // These colours do not go through paint: the toolkit applies the style's alpha to them itself,
    // and doing both would fade a disabled button twice.
    ImGui::PushStyleColor(ImGuiCol_Button, float_colour(fill));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, float_colour(lit(fill, 22)));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, float_colour(lit(fill, 44)));
    ImGui::PushStyleColor(ImGuiCol_Text, float_colour(TEXT));
    const std::string text(label);
    const bool clicked = ImGui::Button(text.c_str(), ImVec2(w + 26.0f, 26.0f));
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
    ImGui::PopFont();
    // A pop-up's button can hold the keyboard focus (not in a disabled area), outlined while it
    // does; a click gives it the focus, as a desktop's buttons take it.
    bool pressed = false;
    if (!(ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled)) {
        kit::Focus& focus = kit::Toolkit::current().focus();
        // Refers to the last item submitted, so no other widget may come between the button and
        // this line.
        const ImGuiID id = ImGui::GetItemID();
        pressed = focus.offer(id);
        if (clicked) focus.take(id);
        if (focus.holds(id)) {
            const ImVec2 from = ImGui::GetItemRectMin(), to = ImGui::GetItemRectMax();
            painter()->AddRect(ImVec2(from.x - 2.0f, from.y - 2.0f), ImVec2(to.x + 2.0f, to.y + 2.0f),
                               paint(FOCUS_OUTLINE), 6.0f, 0, 2.0f);
        }
    }
    return clicked || pressed;
}

void hint(std::string_view text) {
    ImGui::PushFont(font_of({12.5f, Family::Proportional}));
    ImGui::PushStyleColor(ImGuiCol_Text, float_colour(DIM));
    // The text is passed as an argument, so a percent sign in it is not read as a format. The
    // explicit length is needed because a string_view need not end in a null.
    ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

bool button(Id id, Rect r, std::string_view label, Colour fill, Colour label_colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const kit::Sensed s = kit::sense(clipped(r), id_of(id));
    const Colour face = s.held ? lit(fill, 44) : s.hovered ? lit(fill, 22) : fill;
    ImDrawList* p = window->DrawList;
    p->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), paint(face), 4.0f);
    text_centred(p, (r.x0 + r.x1) / 2.0f, (r.y0 + r.y1) / 2.0f - 1.0f, label, LABEL, label_colour);
    return s.clicked;
}

bool tip_button(Id id, Rect r, std::string_view label, std::string_view hover, Colour fill, Colour label_colour) {
    const bool clicked = button(id, r, label, fill, label_colour);
    // Asks about the toolkit's last item, so this must directly follow button.
    if (ImGui::IsItemHovered()) tooltip(hover);
    return clicked;
}

bool chooser(Id id, Rect r, std::string_view text, Colour text_colour) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const kit::Sensed s = kit::sense(clipped(r), id_of(id));
    const Colour face = s.held ? CHOOSER_PRESSED : s.hovered ? CHOOSER_HOVERED : CHOOSER_FACE;
    ImDrawList* p = window->DrawList;
    p->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), paint(face), 4.0f);
    words_in(p, {r.x0 + 8.0f, r.y0 - 1.0f, r.x1 - 18.0f, r.y1 - 1.0f}, text, LABEL, text_colour);
    const float cx = r.x1 - 11.0f;
    const float cy = (r.y0 + r.y1) / 2.0f;
    p->AddTriangleFilled(ImVec2(cx - 4.0f, cy - 2.0f), ImVec2(cx + 4.0f, cy - 2.0f), ImVec2(cx, cy + 3.0f),
                         paint(DIM));
    // The 26 points are the insets of words_in above, 8 on the left and 18 on the right. A chooser
    // 170 wide has room for 144, and a longer text, cut off there, is shown whole in the tooltip.
    if (s.hovered && width(text, LABEL) > r.width() - 26.0f) tooltip(text);
    return s.clicked;
}

std::optional<double> small_slider(std::string_view id, Rect r, std::string_view label, double value, double minimum,
                                   double maximum, std::string_view value_text, bool enabled) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float cy = (r.y0 + r.y1) / 2.0f;
    const float a = r.x0 + 58.0f;
    const float b = r.x1 - 34.0f;
    kit::Sensed s;
    // The sensed area reaches 6 points past each end of the track, so the knob can be grabbed at
    // its extremes; the clamp below keeps the value in range there.
    if (enabled) s = kit::sense(clipped({r.x0 + 52.0f, r.y0, r.x1 - 28.0f, r.y1}), id_of(Id(id)));
    const Colour c = enabled ? TEXT : DIM;
    ImDrawList* p = window->DrawList;
    text_left(p, r.x0, cy, label, {12.5f, Family::Proportional}, c);
    p->AddLine(ImVec2(a, cy), ImVec2(b, cy), paint(SLIDER_TRACK), 2.0f);
    if (enabled) {
        const double t = std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0);
        const float fx = a + static_cast<float>(t) * (b - a);
        p->AddRectFilled(ImVec2(a, cy - 2.0f), ImVec2(fx, cy + 2.0f), paint(SLIDER_FILL), 2.0f);
        p->AddCircleFilled(ImVec2(fx, cy), 4.5f, paint(s.hovered || s.held ? WHITE : SLIDER_KNOB));
    }
    const Font mono{12.0f, Family::Monospace};
    text_left(p, r.x1 - width(value_text, mono), cy, value_text, mono, c);
    // Without a valid pointer the toolkit reports a huge negative position, which would clamp to
    // the minimum and make the value jump.
    if (!enabled || !(s.held || s.clicked) || !ImGui::IsMousePosValid()) return std::nullopt;
    const double x = ImGui::GetIO().MousePos.x;
    // With a at 58 and b at 158, a pointer at 83 is a quarter of the way: 0.5 on a range of 0 to
    // 2. At 162 it clamps to 2.
    return minimum + std::clamp((x - a) / (b - a), 0.0, 1.0) * (maximum - minimum);
}

float width(std::string_view text, Font font) { return text_width(text, font); }

float text_width(std::string_view text, const Font& font) {
    const ImVec2 size =
        font_of(font)->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    return size.x;
}

void words_in(ImDrawList* p, Rect r, std::string_view text, Font font, Colour colour) {
    // Passing true intersects with the clip already in force, so the text cannot show outside the
    // window either.
    p->PushClipRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), true);
    text_left(p, r.x0, (r.y0 + r.y1) / 2.0f, text, font, colour);
    p->PopClipRect();
}

void* icon() { return kit::Toolkit::current().icon(); }

void frame(ImDrawList* p, Rect r, std::string_view title, std::optional<Colour> accent) {
    const ImVec2 from(r.x0, r.y0), to(r.x1, r.y1);
    p->AddRectFilled(from, to, paint(PANEL_FILL), 5.0f);
    Colour edge = PANEL_EDGE;
    if (accent) {
        // Adding 0.5 before truncating rounds to the nearest: 214 gives 149.8 and becomes 150. The
        // alpha is scaled too, so even an opaque accent gives an edge that lets a little of the
        // fill through.
        auto scale = [](std::uint8_t c) { return static_cast<std::uint8_t>(std::trunc(c * 0.7 + 0.5)); };
        edge = {scale(accent->r), scale(accent->g), scale(accent->b), scale(accent->a)};
    }
    p->AddRect(from, to, paint(edge), 5.0f, 0, 1.0f);
    text_left(p, r.x0 + 10.0f, r.y0 + 12.0f, title, {13.0f, Family::Strong}, accent ? *accent : TEXT);
}

}  // namespace korvane::live::gui
