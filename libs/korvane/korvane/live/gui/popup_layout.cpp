#include "korvane/live/gui/popup_layout.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "korvane/live/gui/kit/toolkit.hpp"

namespace korvane::live::gui {

void begin_body(float points) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A pop-up sizes itself to what it holds; reaching this far to the right is what sets its
    // width, without an item that would take a line of its own.
    window->DC.CursorMaxPos.x = std::max(window->DC.CursorMaxPos.x, window->DC.CursorPos.x + points);
    ImGui::PushTextWrapPos(window->DC.CursorPos.x - window->Pos.x + window->Scroll.x + points);
}

void end_body() { ImGui::PopTextWrapPos(); }

void gap(float points) { ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, points - ImGui::GetStyle().ItemSpacing.y))); }

void words(std::string_view text, Font font, Colour colour, bool wrap) {
    ImGui::PushFont(kit::Toolkit::current().font(font));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f, 1.0f));
    if (wrap)
        ImGui::TextWrapped("%.*s", static_cast<int>(text.size()), text.data());
    else
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

ImVec2 flow_at() { return ImGui::GetCursorScreenPos(); }

float width_left() { return ImGui::GetContentRegionAvail().x; }

}  // namespace korvane::live::gui
