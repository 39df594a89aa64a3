#include "korvane/live/gui/kit/sense.hpp"

namespace korvane::live::gui::kit {

ImGuiID identity(std::string_view text, std::optional<std::uint64_t> index) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImGuiID base = window->GetID(text.data(), text.data() + text.size());
    if (!index) return base;
    const std::uint64_t row = *index;
    return ImHashData(&row, sizeof row, base);
}

Sensed sense(const ImRect& area, ImGuiID id) {
    Sensed s;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const bool disabled = (g.CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
    // A press held when its area turns disabled (a pop-up opened over it) is let go, or it would
    // keep the pointer from every other control.
    if (disabled && g.ActiveId == id) ImGui::ClearActiveID();
    if (!disabled) ImGui::KeepAliveID(id);
    // Added even when disabled, so that what asks about the last item (a tooltip) asks about this.
    if (!(area.GetWidth() > 0.0f && area.GetHeight() > 0.0f) || !ImGui::ItemAdd(area, id) || disabled) return s;
    s.clicked = ImGui::ButtonBehavior(area, id, &s.hovered, &s.held, ImGuiButtonFlags_PressedOnClickRelease);
    s.pressed = s.held && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
    return s;
}

}  // namespace korvane::live::gui::kit
