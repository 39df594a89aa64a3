/*
 * Lays out a panel of sound knobs in columns, one row per knob, and lets the rows be clicked,
 * dragged and wheeled. A plain knob shows a slider and its value; one with a key curve shows a
 * small preview and its range, and a click opens the curve instead. Input is handled before the
 * row is drawn, and a row's knob is selected before wheel steps are applied, because the steps for
 * selectable knobs go to the selection. The EQ panel is handed to screen_parts::equaliser, and the
 * reverb panel gets one extra cell for its type.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include <fmt/format.h>

#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/live/gui/sound_geometry.hpp"
#include "korvane/live/knob_text.hpp"
#include "korvane/live/label.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_core/params/params.hpp"

namespace korvane::live::gui {
namespace {

using namespace screen_parts;
constexpr Font STRONG_12_5{12.5f, Family::Strong};
constexpr Font MONO_10_5{10.5f, Family::Monospace};

Colour lighter(Colour c) {
    // The sum is an int and is capped before the cast, so 230 becomes 255 instead of wrapping
    // round to 14.
    const auto up = [](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(255, v + 40)); };
    return {up(c.r), up(c.g), up(c.b), 255};
}

// Tells whether this sound has a curve on the knob now; a name without an index counts as having
// none.
bool has_curve(const korvane_core::params::Params& sound, std::string_view name) {
    const auto index = korvane_core::params::Params::index(name);
    return index && std::any_of(sound.curves.begin(), sound.curves.end(),
                                [&](const auto& curve) { return curve.knob == *index; });
}

// Tells whether the knob can take a curve at all, which decides if its row gets the curve button.
bool is_curve_knob(std::string_view name) {
    const auto& knobs = korvane_core::params::CURVE_KNOBS;
    return std::find(knobs.begin(), knobs.end(), name) != knobs.end();
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(' ');
    // Text of spaces alone must leave here, as substr would throw on npos.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The one sine period of the key-curve button.
void curve_icon(ImDrawList* p, float end, float mid, Colour colour) {
    std::array<ImVec2, 17> points;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const float f = static_cast<float>(k) / 16.0f;
        // Seventeen points make sixteen segments over 14 points of width. Screen y grows
        // downwards, so subtracting makes the wave rise first.
        points[k] = {end - 20 + 14 * f, mid - 2.2f * std::sin(2 * std::numbers::pi_v<float> * f)};
    }
    p->AddPolyline(points.data(), static_cast<int>(points.size()), paint(colour), 0, 1.6f);
}

}  // namespace

// The panel keeps nothing between frames: each frame reads the sound, turns this frame's
// pointer and wheel into calls on the App, then draws what the App now holds.
void Gui::panel_in_columns(Rect r, std::string_view title, std::optional<Colour> accent,
                           std::span<const std::string_view> knobs, std::size_t columns) {
    ImDrawList* p = painter();
    gui::frame(p, r, title, accent);
    if (title == "EQ") {
        screen_parts::equaliser(*this, r, knobs);
        return;
    }
    App& app = *app_;
    const bool reverb = title == "Reverb & output";
    // The reverb panel counts one cell more than its knobs, for the type chooser drawn at the end.
    const PanelGrid grid = panel_grid(r.width(), knobs.size() + (reverb ? 1 : 0), columns);
    const auto visible = App::visible(app.sliders);
    // The wheel is tested by hand below and not through a toolkit item, so the disabled state has
    // to be read here.
    const bool enabled = !(ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled);
    const ImGuiIO& io = ImGui::GetIO();
    const bool modified = io.KeyShift || io.KeyCtrl || io.KeyAlt;
    // Needed for the same hand-made test: the part of a row scrolled out of the window must not
    // take the wheel.
    const ImRect clip = ImGui::GetCurrentWindow()->ClipRect;

    for (std::size_t i = 0; i < knobs.size(); ++i) {
        const std::string_view name = knobs[i];
        const auto* row = korvane_core::params::find_spec(name);
        if (row == nullptr) korvane_base::fatal("known parameter");
        const auto cell = panel_cell(r, grid, i);
        // A knob for which the grid has no cell is neither drawn nor given controls.
        if (!cell) continue;
        const bool curve = has_curve(app.sound, name);
        const bool curve_knob = is_curve_knob(name);
        const Track t = slider_track(*cell, curve);
        const float mid = cell->y0 + 9, end = cell->x1;

        // Ids per knob and per view, so a knob shown in two views is two controls. The smaller
        // areas go first: the toolkit gives the pointer to the first area under it.
        ImGui::PushID(name.data(), name.data() + name.size());
        Sensed button;
        if (curve_knob) button = area(Id("knob curve", app.sliders), {end - 23, cell->y0, end - 3, cell->y1});
        const Sensed slider = area(Id("knob slider", app.sliders), {t.a - 6, cell->y0, t.b + 6, cell->y1});
        const Sensed whole = area(Id("knob row", app.sliders), *cell);
        ImGui::PopID();

        const auto at = std::find(visible.begin(), visible.end(), name);
        const bool selectable = at != visible.end();
        const ImVec2 mouse = io.MousePos;
        // The lower bounds are included and the upper ones are not, so a pointer on the edge
        // between two touching rows counts for one of them.
        const bool inside = ImGui::IsMousePosValid() && mouse.x >= std::max(cell->x0, clip.Min.x) &&
                            mouse.x < std::min(cell->x1, clip.Max.x) && mouse.y >= std::max(cell->y0, clip.Min.y) &&
                            mouse.y < std::min(cell->y1, clip.Max.y);
        // A knob with a curve has no single value to step, so the wheel passes it by.
        const bool wheel = enabled && inside && wheel_steps != 0 && !curve;
        // The slider's area takes the pointer from the row beneath it, so a click on either has to
        // count.
        const bool row_clicked = whole.clicked || slider.clicked;
        // Must come before the wheel steps: nudge and adjust take no name and act on the selected
        // knob.
        if (selectable && (row_clicked || wheel || slider.held))
            app.selected = static_cast<std::size_t>(at - visible.begin());

        // With a curve present the whole row opens it; without one only the button does.
        if ((curve && row_clicked) || button.clicked) app.open_curve(name);
        if (slider.held && !curve && ImGui::IsMousePosValid() && pointer_active)
            app.set_knob_to(name, value_on_track(t, mouse.x, row->min, row->max), false);
        if (wheel) {
            // Each step is a call of its own: wheel_steps of -3 makes three calls of adjust with
            // -0.02, or of nudge with -1 when fine steps are on or a modifier key is held.
            const double sign = wheel_steps > 0 ? 1.0 : -1.0;
            const bool fine_steps = app.fine || modified;
            // A knob the view cannot select takes the steps itself, never the selected slider.
            for (std::int32_t k = 0; k < std::abs(wheel_steps); ++k) {
                if (fine_steps)
                    selectable ? app.nudge(sign) : app.nudge_knob(name, sign);
                else
                    selectable ? app.adjust(sign * 0.02) : app.adjust_knob(name, sign * 0.02);
            }
        }

        const bool selected = app.selected_knob() == name;
        if (selected) p->AddRectFilled({cell->x0, cell->y0}, {cell->x1, cell->y1}, paint(SELECTED_ROW), 3.0f);
        words_in(p, {cell->x0 + 4, cell->y0, cell->x0 + 118, cell->y1}, label(name),
                 selected ? STRONG_12_5 : WORDS_12_5, selected ? AMBER : TEXT);
        const double span = row->max - row->min;
        // Places a value between the knob's limits: 6 in a range of -12 to 12 gives 18 / 24 =
        // 0.75. A range without width gives 0 and avoids the division.
        const auto fraction = [&](double v) { return span > 0 ? std::clamp((v - row->min) / span, 0.0, 1.0) : 0.0; };
        if (!curve) {
            const double value = app.sound.get(name);
            const double kept = app.preset.get(name);
            // The tolerance keeps tiny rounding differences from marking the knob as changed.
            const bool changed = std::abs(value - kept) > 1e-9;
            const float px = t.a + (t.b - t.a) * static_cast<float>(fraction(value));
            const Colour fill = changed ? CHANGED : BLUE;
            p->AddLine({t.a, mid}, {t.b, mid}, paint(EDGE), 2.0f);
            p->AddRectFilled({t.a, mid - 2}, {px, mid + 2}, paint(fill), 2.0f);
            if (changed) {
                // A thin mark stays where the preset's value lies, so the distance moved can be
                // seen.
                const float kx = t.a + (t.b - t.a) * static_cast<float>(fraction(kept));
                p->AddLine({kx, mid - 5}, {kx, mid + 5}, paint(DIM), 1.0f);
            }
            p->AddCircleFilled({px, mid}, 4.5f, paint(slider.hovered || slider.held ? WHITE : lighter(fill)));
            const std::string text = fmt_knob(value, *row);
            const Font font = selected ? STRONG_12_5 : MONO_12;
            text_left(p, end - 28 - width(text, font), mid, text, font, TEXT);
        } else {
            const auto values = app.curve_values(name);
            const float base = cell->y0 + 15;
            p->AddLine({t.a, base}, {t.b, base}, paint(EDGE), 1.0f);
            std::array<ImVec2, 9> points;
            for (std::size_t k = 0; k < points.size(); ++k) {
                // The first value is used twice, for points 0 and 1, so nine points need eight
                // values and the line starts level.
                const double v = values[k == 0 ? 0 : k - 1];
                // The preview is 12 points high: the knob's least value lies on the base line, its
                // greatest 12 points above.
                points[k] = {t.a + (t.b - t.a) * static_cast<float>(CURVE_PREVIEW_AT[k]),
                             base - 12 * static_cast<float>(fraction(v))};
            }
            p->AddPolyline(points.data(), static_cast<int>(points.size()), paint(slider.hovered ? WHITE : AMBER), 0,
                           2.0f);
            // Both iterators are read straight away, so the curve must have at least one value.
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            const std::string range =
                fmt::format("{} to {}", trimmed(fmt_knob(*low, *row)), trimmed(fmt_knob(*high, *row)));
            text_left(p, end - 28 - width(range, MONO_10_5), mid, range, MONO_10_5, TEXT);
        }
        if (curve_knob) {
            // The button spans end - 22 to end - 4, which leaves 2 points on either side of the
            // icon.
            const ImVec2 from{end - 22, cell->y0 + 2}, to{end - 4, cell->y1 - 2};
            Colour icon_colour = ICON_IDLE;
            if (curve) {
                p->AddRectFilled(from, to, paint(CURVE_BUTTON_ON), 3.0f);
                icon_colour = AMBER;
            } else if (button.hovered) {
                p->AddRectFilled(from, to, paint(BUTTON), 3.0f);
                icon_colour = TEXT;
            }
            curve_icon(p, end, mid, icon_colour);
        }
    }

    if (reverb) {
        // The index just past the last knob is the extra cell counted into the grid above.
        const auto cell = panel_cell(r, grid, knobs.size());
        if (!cell) return;
        text_left(p, cell->x0 + 4, cell->y0 + 12, "Type", WORDS_12_5, DIM);
        // The chooser starts 124 points into the cell and leaves 6 free at the right: a 260-point
        // column gives 130, while 300 would give 170 and is held to 150.
        const float w = std::min(grid.column_width - 130, 150.0f);
        const auto type = app.reverb_type();
        // When the app names no type for the present reverb settings, the chooser reads "custom".
        if (chooser("reverb type", {cell->x0 + 124, cell->y0 + 3, cell->x0 + 124 + w, cell->y0 + 23},
                    type ? *type : std::string_view("custom"), TEXT))
            app.run_action(Action::of(Action::Tag::ChooseRoom));
    }
}

}  // namespace korvane::live::gui
