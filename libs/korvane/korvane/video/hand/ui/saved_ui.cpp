#include <chrono>

#include <imgui.h>

#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane/live/gui/widgets.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/video/hand/ui/box_ui.hpp"
#include "korvane/video/hand/ui/look.hpp"

// A file the program has just saved: its path, copied with a click or Ctrl+C, and the buttons
// that open it, show it in its folder or close the view.
namespace korvane::video::hand {

std::optional<std::uint8_t> saved_ui(std::string_view title, const std::filesystem::path& path,
                                     std::optional<std::string_view> explanation, CopyState& copy,
                                     std::string_view first, const Asks& asks) {
    using ui::gap;
    using ui::say;
    say(title, 15.0f, ui::LABEL);
    gap(6.0f);
    if (explanation) {
        say(*explanation, 13.0f, ui::HINT, true);
        gap(4.0f);
    }

    // The path box: its text wraps inside 544 points, with 8 points of margin left and right
    // and 5 above and below, and the whole box takes clicks.
    const std::string shown = text::lossy_utf8(path.native());
    auto& toolkit = live::gui::kit::Toolkit::current();
    ImFont* font = toolkit.font({13.5f, live::gui::Family::Proportional});
    const ImVec2 text_size = font->CalcTextSizeA(13.5f, 544.0f, 544.0f, shown.data(), shown.data() + shown.size());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 box_size(544.0f + 16.0f, text_size.y + 10.0f);
    const bool clicked = ImGui::InvisibleButton("saved-path", box_size);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImDrawList* p = ImGui::GetWindowDrawList();
    p->AddRectFilled(at, ImVec2(at.x + box_size.x, at.y + box_size.y), live::gui::paint({0x10, 0x12, 0x16}), 4.0f);
    p->AddText(font, 13.5f, ImVec2(at.x + 8.0f, at.y + 5.0f), live::gui::paint(ui::LABEL), shown.data(),
               shown.data() + shown.size(), 544.0f);

    const ImGuiIO& io = ImGui::GetIO();
    const bool ctrl_c = io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false);
    const auto now = std::chrono::steady_clock::now();
    if (clicked || ctrl_c) {
        copy.result = asks.copy ? asks.copy(shown) : std::expected<void, std::string>{};
        copy.at = now;
    }

    gap(2.0f);
    const std::string line = copy_line(copy, now);
    // "Copied." changes back by itself after two seconds.
    if (copy.at && copy.result && line == "Copied.") toolkit.wish(std::chrono::milliseconds(200));
    say(line, 12.5f, ui::HINT);

    gap(8.0f);
    std::optional<std::uint8_t> press;
    if (live::gui::act(first, ui::GO)) press = static_cast<std::uint8_t>(Press::Open);
    ImGui::SameLine();
    if (live::gui::act("Show in folder", ui::SELECTED)) press = static_cast<std::uint8_t>(Press::Show);
    ImGui::SameLine();
    if (live::gui::act("Close", ui::ACTION)) press = static_cast<std::uint8_t>(Press::Close);
    ImGui::SameLine();
    live::gui::hint("Esc: close");
    return press;
}

}  // namespace korvane::video::hand
