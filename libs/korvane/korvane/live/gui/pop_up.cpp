#include "korvane/live/gui/pop_up.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <string>

#include "korvane/live/gui/kit/toolkit.hpp"

namespace korvane::live::gui {
namespace {

constexpr float PAD_SIDE = 16.0f;
constexpr float PAD_TOP = 10.0f;
constexpr float PAD_BOTTOM = 14.0f;
constexpr Font TITLE{14.0f, Family::Strong};

ImVec4 float_colour(Colour c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

// The shade: a window over the whole canvas that swallows every click outside the pop-up, so
// that nothing under it can be pressed while a pop-up is open. True when it was clicked.
bool shade(ImVec2 size, ImGuiWindow*& window) {
    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, float_colour(SHADE));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollWithMouse |
                                       ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin("##shade", nullptr, flags);
    window = ImGui::GetCurrentWindow();
    bool clicked = false;
    if (size.x > 0.0f && size.y > 0.0f) {
        ImGui::SetCursorScreenPos(ImVec2(0.0f, 0.0f));
        clicked = ImGui::InvisibleButton("##shade click", size);
    }
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    return clicked;
}

}  // namespace

float PopUp::body_limit(float height) { return std::max(height - 48.0f, 60.0f); }

bool PopUp::begin(std::string_view title, const Options& options) {
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGuiWindow* behind = nullptr;
    const bool clicked = options.shade && shade(size, behind);

    const bool top = options.place == Place::Top;
    ImGui::SetNextWindowPos(ImVec2(size.x / 2.0f, top ? 84.0f : size.y / 2.0f), ImGuiCond_Always,
                            ImVec2(0.5f, top ? 0.0f : 0.5f));
    // The frame grows with its body up to the limit; past it the body scrolls inside the frame.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f),
                                        ImVec2(FLT_MAX, body_limit(size.y) + PAD_TOP + PAD_BOTTOM));
    if (options.width > 0.0f) ImGui::SetNextWindowContentSize(ImVec2(options.width, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(PAD_SIDE, PAD_TOP));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 2.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, float_colour(PANEL_FILL));
    ImGui::PushStyleColor(ImGuiCol_Border, float_colour(ACCENT));
    ImGui::PushStyleColor(ImGuiCol_BorderShadow, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    // Named by its title, so that a pop-up keeps its scroll and size while its title stays.
    const std::string name = "###over the sheet/" + std::string(title);
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize;
    ImGui::Begin(name.c_str(), nullptr, flags);
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
    // The canvas never comes forward; the shade and then the pop-up go on top every frame, so a
    // click on the canvas's keyboard (under a pop-up without shade) cannot bury them.
    if (behind) ImGui::BringWindowToDisplayFront(behind);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    if (!title.empty()) {
        text_line(title, TITLE, TEXT);
        gap(6.0f);
    }
    return clicked;
}

void PopUp::end() {
    // The frame's bottom margin is wider than its top one.
    gap(PAD_BOTTOM - PAD_TOP);
    ImGui::End();
}

void gap(float points) {
    // The space is measured from the last item's bottom, not after the toolkit's item spacing.
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - spacing);
    ImGui::Dummy(ImVec2(0.0f, points));
}

void wrapped(std::string_view text, Font font, Colour colour) {
    ImGui::PushFont(kit::Toolkit::current().font(font));
    ImGui::PushStyleColor(ImGuiCol_Text, float_colour(colour));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

void text_line(std::string_view text, Font font, Colour colour) {
    ImGui::PushFont(kit::Toolkit::current().font(font));
    ImGui::PushStyleColor(ImGuiCol_Text, float_colour(colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
}

}  // namespace korvane::live::gui
