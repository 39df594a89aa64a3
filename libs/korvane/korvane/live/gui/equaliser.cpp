/*
 * Draws one bar per band and turns drags, wheel steps and the Flat button into changes of the
 * App's sound. Drags and the wheel are handled before the drawing, so the bars and the read-out
 * show a new level in the same frame. The EqBars geometry serves both ways: from mouse position to
 * band and level, and from level to bar. The Gui's pointer_active and wheel_steps must already be
 * set for this frame.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/live/gui/sound_geometry.hpp"

namespace korvane::live::gui::screen_parts {
namespace {

constexpr Font MONO_10{10.0f, Family::Monospace};
constexpr Font STRONG_12{12.0f, Family::Strong};
constexpr std::string_view READ_OUT_HINT =
    "Drag the bars to set them. The wheel moves the bar under the mouse half a dB; with Shift, 0.1 dB.";

}  // namespace

// A drag reshapes every band it crosses, so the whole sweep is one undo entry: the App's flag
// remembers that this drag pushed it.
void equaliser(Gui& gui, Rect r, std::span<const std::string_view> bands) {
    // The lookups below index bands with eq_band_at's answer, which needs at least one band to
    // point at.
    if (bands.empty()) return;
    App& app = gui.app();
    ImDrawList* p = painter();
    const std::size_t n = bands.size();
    const EqBars e = eq_bars(r, n);
    const ImGuiIO& io = ImGui::GetIO();
    // The wheel is tested by hand against the bars' area, so it must check for itself that the
    // screen isn't disabled, as it is under a dialog.
    const bool enabled = !(ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled);
    const auto visible = App::visible(app.sliders);
    // The App's selection is an index into the visible sliders; a band not among them leaves it as
    // it was.
    const auto select = [&](std::string_view name) {
        if (const auto at = std::find(visible.begin(), visible.end(), name); at != visible.end())
            app.selected = static_cast<std::size_t>(at - visible.begin());
    };

    const Sensed s = area(Id("eq bars", app.sliders), e.area);
    // Letting go clears the flag, so the next drag pushes an undo entry of its own. While held,
    // only a frame with a press or a real movement sets a level.
    if (!s.held) {
        app.eq_drag = false;
    } else if (gui.pointer_active && ImGui::IsMousePosValid()) {
        // The entry is pushed before the drag's first change; pushed later, it would miss the
        // levels the drag started from.
        if (!app.eq_drag) {
            app.push_undo();
            app.eq_drag = true;
        }
        const std::string_view band = bands[eq_band_at(e, io.MousePos.x, n)];
        select(band);
        app.set_knob_to(band, eq_level_at(e, io.MousePos.y), false);
    }
    const ImVec2 mouse = io.MousePos;
    if (enabled && gui.wheel_steps != 0 && ImGui::IsMousePosValid() && mouse.x >= e.area.x0 && mouse.x <= e.area.x1 &&
        mouse.y >= e.area.y0 && mouse.y <= e.area.y1) {
        const std::string_view band = bands[eq_band_at(e, mouse.x, n)];
        select(band);
        // Three wheel steps move a bar by 1.5 dB, or by 0.3 dB when the App's fine mode or any one
        // of these modifiers is on.
        const bool fine = app.fine || io.KeyShift || io.KeyCtrl || io.KeyAlt;
        app.set_knob_to(band, app.sound.get(band) + (fine ? 0.1 : 0.5) * gui.wheel_steps, fine);
    }

    struct Line {
        double level;
        float y;
        Colour colour;
    };
    // Screen y grows downwards, so +12 lies at mid - half and -12 at mid + half. The bars below
    // use the same scale.
    const Line lines[] = {{12, e.mid - e.half, EDGE},
                          {6, e.mid - e.half / 2, GRID},
                          {0, e.mid, DIM},
                          {-6, e.mid + e.half / 2, GRID},
                          {-12, e.mid + e.half, EDGE}};
    for (const Line& line : lines) {
        p->AddLine({e.area.x0, line.y}, {e.area.x1, line.y}, paint(line.colour), 1.0f);
        const std::string text = fmt::format("{:+.0f}", line.level);
        text_left(p, e.area.x0 - 6 - width(text, MONO_10), line.y, text, MONO_10, DIM);
    }

    const auto selected = app.selected_knob();
    bool flat = true;
    std::optional<std::size_t> shown;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view band = bands[i];
        const double value = app.sound.get(band);
        // Levels are doubles, so anything within 1e-9 of zero counts as flat, and the same margin
        // decides whether a band differs from the preset.
        if (std::abs(value) > 1e-9) flat = false;
        const bool is_selected = selected == band;
        if (is_selected) shown = i;
        const bool changed = std::abs(value - app.preset.get(band)) > 1e-9;
        // Each bar gives up 4 points at either side of its pitch, which leaves 8 between
        // neighbours.
        const float x0 = e.area.x0 + e.pitch * static_cast<float>(i) + 4;
        const float x1 = e.area.x0 + e.pitch * static_cast<float>(i + 1) - 4;
        // A level of +6 gives 6 / -12 = -0.5, so y is mid - half / 2, right on the +6 line.
        const float y = e.mid + e.half * static_cast<float>(value / -12.0);
        // The extra point above and below keeps a bar at 0 dB visible as a strip 2 points high.
        p->AddRectFilled({x0, std::min(e.mid, y) - 1}, {x1, std::max(e.mid, y) + 1},
                         paint(is_selected ? AMBER : changed ? CHANGED : EQ_BAR), 2.0f);
        const std::string_view name = band.starts_with("eq_") ? band.substr(3) : band;
        const Font font = is_selected ? STRONG_12 : WORDS_12;
        text_centred(p, (x0 + x1) / 2, r.y1 - 38 + font.size / 2, name, font, is_selected ? AMBER : TEXT);
    }

    const Rect read_out{r.x0 + 12, r.y1 - 26, r.x1 - 68, r.y1 - 6};
    // shown is set only when the selected slider is one of these bands; any other selection gives
    // the hint instead of a level.
    if (shown) {
        const std::string_view band = bands[*shown];
        words_in(p, read_out, fmt::format("{}  {:+.1f} dB", eq_frequency(band), app.sound.get(band)), WORDS_12_5,
                 TEXT);
    } else {
        words_in(p, read_out, "Drag the bars \u00b7 wheel: \u00bd dB", WORDS_12_5, DIM);
        if (enabled && ImGui::IsWindowHovered() && ImGui::IsMouseHoveringRect({read_out.x0, read_out.y0},
                                                                              {read_out.x1, read_out.y1}))
            tooltip(READ_OUT_HINT);
    }
    // Dim text marks a curve that is already flat, but the button still runs its action. The bars
    // above are drawn by then, so they show the result in the next frame.
    if (button("flat", {r.x1 - 62, r.y1 - 26, r.x1 - 10, r.y1 - 6}, "Flat", BUTTON, flat ? DIM : TEXT))
        app.run_action(Action::of(Action::Tag::FlatEq));
}

}  // namespace korvane::live::gui::screen_parts
