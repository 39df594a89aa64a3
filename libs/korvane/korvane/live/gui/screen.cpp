#include <imgui.h>
#include <imgui_internal.h>

#include "korvane/live/gui/kit/sense.hpp"
#include "korvane/live/gui/screen_parts.hpp"

namespace korvane::live::gui {

namespace screen_parts {

Sensed area(Id id, Rect r) {
    if (!(r.width() > 0.0f && r.height() > 0.0f)) return {};
    const ImRect box(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1));
    ImGui::ItemSize(box);
    return kit::sense(box, kit::identity(id.text, id.index));
}

}  // namespace screen_parts

// Regions are drawn top to bottom, each finishing with its own action, so an action of a
// region above shows in what the regions below read in the next frame, never half-way.
void Gui::screen(Rect canvas) {
    const bool host = app_->output_mode == HOST_OUTPUT;
    screen_parts::top_bar(*this, canvas);
    screen_parts::status_lines(*this, canvas);
    const Regions r = regions(canvas, host);
    if (!host) {
        screen_parts::transport_row(*this, canvas);
        sliders_switch(r.sliders_switch);
        buttons(r.buttons);
    } else {
        buttons(r.buttons);
        sliders_switch(r.sliders_switch);
    }
    screen_parts::slot_strip(*this, canvas, r.slot_strip.y0);
    screen_parts::sound_area(*this, canvas, r.sound.y0);
    screen_parts::bottom_lines(*this, canvas);
    keyboard_rect = bottom_band(canvas).keyboard;
    if (!keyboard_live) keyboard(*keyboard_rect);
}

}  // namespace korvane::live::gui
