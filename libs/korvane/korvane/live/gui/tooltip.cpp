#include <imgui.h>

#include <algorithm>

#include "korvane/live/gui/widgets.hpp"

namespace korvane::live::gui {
namespace {

// Room kept between a tooltip and the window's edges, and how far it stands off the pointer.
constexpr float TIP_MARGIN = 4.0f;
constexpr float TIP_OFFSET = 24.0f;
// The toolkit's standard padding: the canvas and the pop-ups push their own, which a tooltip
// opened inside them would take (the canvas's none cut its text at the box's edges).
constexpr float TIP_PAD = 8.0f;

}  // namespace

// Placed here rather than by the toolkit, which sets a long tooltip near the right edge partly
// outside the window (the editor's "All" view, at its narrow sizes).
void tooltip(std::string_view text) {
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 pad(TIP_PAD, TIP_PAD);
    const ImVec2 display = io.DisplaySize;
    const float most = std::max(1.0f, display.x - 2.0f * (TIP_MARGIN + pad.x));
    const ImVec2 words = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false, most);
    const ImVec2 size{words.x + 2.0f * pad.x, words.y + 2.0f * pad.y};
    const ImVec2 at = ImGui::IsMousePosValid() ? io.MousePos : ImVec2(0.0f, 0.0f);
    const auto inside = [](float v, float size, float room) { return std::max(TIP_MARGIN, std::min(v, room - TIP_MARGIN - size)); };

    // Right of the pointer where it fits, as the toolkit would; else below it (above it at the
    // bottom), moved left as far as it must.
    ImVec2 pos;
    if (at.x + TIP_OFFSET + size.x <= display.x - TIP_MARGIN) {
        pos = {at.x + TIP_OFFSET, inside(at.y, size.y, display.y)};
    } else {
        const float below = at.y + TIP_OFFSET;
        pos = {inside(at.x, size.x, display.x),
               below + size.y <= display.y - TIP_MARGIN ? below : inside(at.y - TIP_MARGIN - size.y, size.y, display.y)};
    }
    ImGui::SetNextWindowPos(pos);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, pad);
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + most);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
    ImGui::PopStyleVar();
}

}  // namespace korvane::live::gui
