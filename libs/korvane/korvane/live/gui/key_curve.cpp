/*
 * Draws a knob's eight curve values as bars and turns the mouse, the wheel and the buttons into a
 * `CurveAsk`. Drawing writes nothing to the application: `key_curve` reads a `CurveView`, and the
 * two apply functions later read the curve from `App`, change it and put all eight values back.
 * `CurvePlot` holds the geometry for both directions, so a bar's drawn height and the value read
 * from the pointer agree. The knob's `curve_step` sets the decimals shown, the size of the wheel
 * and button moves, and the grid that edited bars land on.
 */
#include "korvane/live/gui/key_curve.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/gui/curve_step.hpp"
#include "korvane/live/gui/pop_up.hpp"
#include "korvane/live/gui/popup_colours.hpp"
#include "korvane/live/knob_text.hpp"
#include "korvane/live/label.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_core/params/table.hpp"

namespace korvane::live::gui {
namespace {

constexpr Colour EDGE_LINE{52, 58, 70};
constexpr Font GRID_TEXT{10.5f, Family::Monospace};
constexpr Font BAR_NAME{12.5f, Family::Proportional};
constexpr Font BAR_NAME_SELECTED{12.5f, Family::Strong};
constexpr Font READOUT{13.0f, Family::Monospace};

// Strips spaces and tabs only; a text of nothing else comes back empty. The grid labels are
// aligned right by their measured width, so padding would push them out of place.
std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// An unknown knob is a programming error and ends in `fatal`; the dereference after it relies on
// that call not returning.
const korvane_core::params::ParamSpec& row_of(std::string_view knob) {
    const auto* row = korvane_core::params::find_spec(knob);
    if (row == nullptr) korvane_base::fatal("known parameter: " + std::string(knob));
    return *row;
}

// The hover test asks about the last item submitted, so it has to follow `act` directly. An empty
// tip shows nothing.
bool tip_act(std::string_view label, Colour fill, std::string_view tip) {
    const bool clicked = act(label, fill);
    if (!tip.empty() && ImGui::IsItemHovered()) tooltip(tip);
    return clicked;
}

}  // namespace

// Needs a positive step. For 0.05 the negated logarithm is about 1.3, which rounds up to 2
// decimals; for 10 it is -1, which the clamp lifts to 0.
int curve_decimals(double step) { return static_cast<int>(std::clamp(std::ceil(-std::log10(step)), 0.0, 4.0)); }

// With value 0.37 and step 0.05 the quotient 7.4 rounds to 7, and 7 × 0.05 can carry a tiny binary
// error. The scale is 100 here, so rounding 35 and dividing by 100 gives plain 0.35. Steps of 1 or
// more use scale 1.
double on_step(double value, double step) {
    const double multiple = std::round(value / step) * step;
    const double scale = std::pow(10.0, std::max(std::ceil(-std::log10(step)), 0.0));
    return std::round(multiple * scale) / scale;
}

// The sign is judged after formatting, because rounding is what makes the zero: -0.004 with two
// decimals becomes "-0.00" and loses its minus, while "-0.01" contains a 1 and keeps it.
std::string fixed_text(double value, int decimals) {
    std::string text = fmt::format("{:.{}f}", value, decimals);
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
    return text;
}

// The margins leave room for the value labels on the left and the bar names below. An area at (0,
// 0) gives a plot from 62 to 622 across and 12 to 222 down, so each bar is 70 wide. The 630 and
// 250 must match the size of the button in `key_curve`.
CurvePlot CurvePlot::in_area(float x, float y) { return {x + 62.0f, x + 630.0f - 8.0f, y + 12.0f, y + 250.0f - 28.0f}; }

// Screen y grows downwards, hence the subtraction from `bottom`. Needs `hi` above `lo`, or the
// division fails.
float CurvePlot::height(double value, double lo, double hi) const {
    return bottom - static_cast<float>((std::clamp(value, lo, hi) - lo) / (hi - lo)) * (bottom - top);
}

// The clamp comes before the conversion, since a negative float has no defined unsigned value.
// With `left` at 62 and bars 70 wide, x = 212 gives 2.14 and so bar 2; the right edge itself gives
// 8, which becomes 7.
std::size_t CurvePlot::bar_at(float x) const {
    return static_cast<std::size_t>(std::clamp(std::floor((x - left) / bar_width()), 0.0f, 7.0f));
}

// The inverse of `height`. The result is not on the knob's step; `apply_curve_bar` rounds it.
double CurvePlot::value_at(float y, double lo, double hi) const {
    return lo + (hi - lo) * std::clamp(static_cast<double>((bottom - y) / (bottom - top)), 0.0, 1.0);
}

std::string key_curve_title(std::string_view knob) { return fmt::format("{} along the keyboard", label(knob)); }

// `view.row` must not be null.
CurveAsk key_curve(const CurveView& view) {
    const auto& row = *view.row;
    const double q = curve_step(row.name);
    const double lo = row.min;
    const double hi = row.max;
    CurveAsk ask;

    wrapped(
        "Each bar is this slider's value on the keys around that C, from the lowest keys on the left to the "
        "highest on the right. The keys between two Cs go evenly from one to the other.",
        BODY, DIM);

    // Read before the button is submitted, because the button moves the cursor on. The button
    // stays active while the mouse is held, even outside the area, so a drag can leave the plot
    // and carry on.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::InvisibleButton("##bars", ImVec2(630.0f, 250.0f));
    const bool held = ImGui::IsItemActive();
    const CurvePlot plot = CurvePlot::in_area(at.x, at.y);
    const float left = plot.left, right = plot.right, top = plot.top, bottom = plot.bottom;
    const float k = plot.bar_width();
    const auto height = [&](double v) { return plot.height(v, lo, hi); };

    ImDrawList* p = painter();
    for (int i = 0; i <= 4; ++i) {
        const double v = lo + i * 0.25 * (hi - lo);
        const float y = height(v);
        p->AddLine(ImVec2(left, y), ImVec2(right, y), paint(i == 0 || i == 4 ? EDGE_LINE : GRID_FAINT), 1.0f);
        const std::string text = trimmed(fmt_knob(v, row));
        text_left(p, left - 8.0f - width(text, GRID_TEXT), y, text, GRID_TEXT, DIM);
    }
    // Collects the middle of each bar's top while the bars are drawn; the line is drawn after the
    // loop so that it lies over them.
    std::array<ImVec2, 8> line{};
    for (std::size_t i = 0; i < 8; ++i) {
        const float x = left + static_cast<float>(i) * k;
        const float y = height(view.values[i]);
        const bool chosen = i == view.selected;
        // The 1.5 points added at both ends keep a bar at the minimum visible, 3 points high.
        p->AddRectFilled(ImVec2(x + 6.0f, y - 1.5f), ImVec2(x + k - 6.0f, bottom + 1.5f), paint(chosen ? GOLD : THEIRS),
                         2.0f);
        text_centred(p, x + k / 2.0f, bottom + 14.0f, fmt::format("C{}", i + 1), chosen ? BAR_NAME_SELECTED : BAR_NAME,
                     chosen ? GOLD : TEXT);
        line[i] = ImVec2(left + (static_cast<float>(i) + 0.5f) * k, y);
    }
    p->AddPolyline(line.data(), static_cast<int>(line.size()), paint(WHITE), ImDrawFlags_None, 1.5f);

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (held && view.moved && ImGui::IsMousePosValid())
        ask.bar = std::pair{plot.bar_at(mouse.x), plot.value_at(mouse.y, lo, hi)};
    // Without the flag the held button would block the hover test and the wheel would do nothing
    // during a drag.
    const bool over_plot = ImGui::IsMousePosValid() && mouse.x >= left && mouse.x <= right && mouse.y >= top &&
                           mouse.y <= bottom && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    if (over_plot && view.wheel != 0) {
        const std::size_t i = plot.bar_at(mouse.x);
        // Replaces a drag's request from the same frame. With q = 0.01, two wheel steps add 0.1,
        // or 0.02 when fine. The sum may leave the range; `apply_curve_bar` brings it back.
        ask.bar = std::pair{i, view.values[i] + view.wheel * (view.fine ? 1.0 : 5.0) * q};
    }

    // Keeps the index inside the eight values if `selected` is too large.
    const std::size_t shown = std::min<std::size_t>(view.selected, 7);
    text_line(fmt::format("On the keys around C{}: {} {}", shown + 1, label(row.name),
                          fixed_text(view.values[shown], curve_decimals(q))),
              READOUT, TEXT);

    gap(6.0f);
    // Follows Shift alone, whereas the wheel's small step follows `view.fine`.
    const double x = view.shift ? q : 5.0 * q;
    if (tip_act("Flat", SECONDARY_FILL, "No curve: the same on every key, at the middle of these bars."))
        ask.flat = true;
    ImGui::SameLine();
    if (tip_act("All down", SECONDARY_FILL, "The whole curve lower, its shape kept. With Shift, a fine step."))
        ask.shift = -x;
    ImGui::SameLine();
    if (tip_act("All up", SECONDARY_FILL, "The whole curve higher, its shape kept. With Shift, a fine step."))
        ask.shift = x;
    ImGui::SameLine(0.0f, 14.0f);
    if (tip_act("OK", CONFIRM_FILL, "")) ask.action = Action::Tag::Confirm;
    ImGui::SameLine();
    if (tip_act("Cancel", SECONDARY_FILL, "As it was when this was opened.")) ask.action = Action::Tag::Escape;
    ImGui::SameLine();
    hint("Drag: draw the bars \u00b7 Wheel: a step \u00b7 Shift + wheel: a fine step");
    return ask;
}

// Flat wins if a shift is asked for as well. The bar and the action in `ask` are not looked at
// here.
void apply_curve_shape(App& app, std::string_view knob, const CurveAsk& ask) {
    const auto& row = row_of(knob);
    if (ask.flat) {
        const auto values = app.curve_values(row.name);
        double sum = 0.0;
        for (double v : values)
            sum += v;
        std::array<double, 8> flat{};
        // Rounded first and clamped last, so the result stays in range even where an end of the
        // range is not a multiple of the step.
        flat.fill(std::clamp(on_step(sum / 8.0, curve_step(row.name)), row.min, row.max));
        app.put_curve_values(row.name, flat);
        app.status = fmt::format("{}: no curve. It is the same on every key.", label(row.name));
    } else if (ask.shift != 0.0) {
        // For a range from 0 to 1 with the lowest bar at 0.03, a shift of -0.05 is cut to -0.03.
        // The clamp needs the values to lie within the range already. The moved values are not
        // rounded to the step, which would alter the differences between bars.
        auto values = app.curve_values(row.name);
        const auto [lowest, highest] = std::minmax_element(values.begin(), values.end());
        // The shape is kept whole: the move stops where the first bar meets an end of the range.
        const double by = std::clamp(ask.shift, row.min - *lowest, row.max - *highest);
        // A bar already stands at the end being moved towards, so nothing is written.
        if (by == 0.0) return;
        for (double& v : values)
            v += by;
        app.put_curve_values(row.name, values);
    }
}

// Both drag and wheel edits end here. A bar index of 8 or more is ignored, but the knob must be
// known even then.
void apply_curve_bar(App& app, std::string_view knob, std::size_t bar, double value) {
    const auto& row = row_of(knob);
    if (bar >= 8) return;
    auto values = app.curve_values(row.name);
    values[bar] = std::clamp(on_step(value, curve_step(row.name)), row.min, row.max);
    app.put_curve_values(row.name, values);
    app.curve_dialog_bar(bar);
}

}  // namespace korvane::live::gui
