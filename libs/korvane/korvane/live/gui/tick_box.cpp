/*
 * Draws an on/off box with its text and reports a click on it. tick lays one invisible button over
 * the box and the words, asks the toolkit whether it is hovered, then paints on the same area
 * through tick_mark, which takes its fill from tick_fill. No state is kept here: it comes in with
 * the call, and a click is only returned.
 */
#include "korvane/live/gui/tick_box.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace korvane::live::gui {
namespace {

constexpr Colour OFF{50, 60, 80};
constexpr Colour ON{30, 92, 50};
constexpr Font TICK_TEXT{12.5f, Family::Proportional};

// The sum is an int, so 240 + 22 stops at 255 instead of wrapping round to 6.
std::uint8_t lit(std::uint8_t c) { return static_cast<std::uint8_t>(std::min(255, c + 22)); }

}  // namespace

Colour tick_fill(bool on, bool hovered) {
    const Colour base = on ? ON : OFF;
    if (!hovered) return base;
    return {lit(base.r), lit(base.g), lit(base.b), 255};
}

void tick_mark(ImDrawList* p, Rect box, bool on, bool hovered) {
    p->AddRectFilled(ImVec2(box.x0, box.y0), ImVec2(box.x1, box.y1), paint(tick_fill(on, hovered)), 3.0f);
    if (!on) return;
    for (const auto& [x0, y0, x1, y1] : CHECK_STROKES)
        p->AddLine(ImVec2(box.x0 + x0, box.y0 + y0), ImVec2(box.x0 + x1, box.y0 + y1), paint(CHECK_COLOUR), 2.0f);
}

bool tick(std::string_view text, bool on) {
    const float w = width(text, TICK_TEXT);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const std::string id(text);
    // The box and its text answer as one control: a click on the words ticks as well.
    const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(w + 20.0f, 20.0f));
    const bool hovered = ImGui::IsItemHovered();
    const float cy = at.y + 10.0f;
    ImDrawList* p = painter();
    tick_mark(p, {at.x, cy - 7.0f, at.x + 14.0f, cy + 7.0f}, on, hovered);
    text_left(p, at.x + 20.0f, cy, text, TICK_TEXT, TEXT);
    return clicked;
}

}  // namespace korvane::live::gui
