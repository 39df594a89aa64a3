#pragma once
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "korvane/live/gui/kit/toolkit.hpp"

namespace korvane_gui_test {

namespace kit = korvane::live::gui::kit;

// Whether a vertex of colour `want` was drawn in the last frame, inside the box from (x0, y0) to
// (x1, y1) when one is given (edges included).
inline bool drawn(ImU32 want, std::optional<ImVec4> box = std::nullopt) {
    for (int i = 0; i < ImGui::GetDrawData()->CmdListsCount; ++i)
        for (const ImDrawVert& v : ImGui::GetDrawData()->CmdLists[i]->VtxBuffer)
            if (v.col == want &&
                (!box || (v.pos.x >= box->x && v.pos.x <= box->z && v.pos.y >= box->y && v.pos.y <= box->w)))
                return true;
    return false;
}

// The fonts every toolkit of a test process draws with: baking them is most of what making a
// toolkit costs, and a toolkit without a painter leaves them as it found them, bar the zoom.
inline std::shared_ptr<kit::Fonts> shared_fonts() {
    static const auto fonts = std::make_shared<kit::Fonts>();
    return fonts;
}

// A toolkit with its atlas built and no painter: frames are laid out and their draw lists kept.
// `frame` runs one frame with the given events on a full-window canvas at zoom 1.
struct Frames {
    kit::Toolkit toolkit{shared_fonts()};
    double seconds = 0.0;
    bool held = false;
    kit::Modifiers mods{};  // held at the end of each frame

    void frame(std::vector<kit::Event> events, const std::function<void()>& draw) {
        kit::FrameInput input;
        input.events = std::move(events);
        input.width = 1600;
        input.height = 992;
        seconds += 1.0 / 30.0;
        input.seconds = seconds;
        input.mods = mods;
        held = toolkit.begin(input);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
        ImGui::Begin("canvas", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus);
        ImGui::PopStyleVar();
        draw();
        ImGui::End();
        toolkit.end();
    }

    bool shows(ImU32 colour) const { return drawn(colour); }

    // Whether a tooltip was drawn in the last frame.
    static bool tooltip_shown() {
        ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
        return tip && tip->Active;
    }
};

inline kit::Event move(float x, float y) { return kit::PointerMove{x, y}; }
inline kit::Event press() { return kit::PointerButton{0, true}; }
inline kit::Event release() { return kit::PointerButton{0, false}; }

}  // namespace korvane_gui_test
