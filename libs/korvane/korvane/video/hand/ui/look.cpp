/*
 * Gives the video box's drawing code its text lines, spacing and two-state buttons over ImGui.
 */
#include "korvane/video/hand/ui/look.hpp"

#include <imgui.h>

#include "korvane/live/gui/kit/toolkit.hpp"

namespace korvane::video::hand::ui {

// Every push is popped in reverse order, so the caller's font and colour return. Passing the end
// pointer matters because a string view need not end in a null.
void say(std::string_view text, float size, Colour colour, bool wrapped) {
    ImGui::PushFont(live::gui::kit::Toolkit::current().font({size, live::gui::Family::Proportional}));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f));
    // Zero wraps at the right edge of the window's content.
    if (wrapped) ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (wrapped) ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void gap(float points) { ImGui::Dummy(ImVec2(0.0f, points)); }

bool choice(std::string_view label, bool selected) { return live::gui::act(label, selected ? SELECTED : ACTION); }

}  // namespace korvane::video::hand::ui
