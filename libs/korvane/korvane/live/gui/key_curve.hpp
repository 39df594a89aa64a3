#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvane/live/action.hpp"
#include "korvane_core/params/knob_set.hpp"

namespace korvane::live {
class App;
}

// The key curve pop-up: one knob's value on the keys around each C from C1 to C8, drawn as eight
// bars that the mouse draws and the wheel steps, with Flat, All down and All up. The pop-up only
// answers what was asked this frame; `apply_curve_shape` and `apply_curve_bar` then write it into the sound, so what is
// drawn is always what the application holds. Window thread; texts allocate.
namespace korvane::live::gui {

// How many decimals a knob's bar values show for its step q (`curve_step`): as many as q has,
// at most four.
int curve_decimals(double step);

// `value` on a multiple of `step`, halves away from zero, with the floating-point noise of the
// multiplication rounded away so that 0.39 prints and compares as 0.39.
double on_step(double value, double step);

// A value with `decimals` decimals, never "-0.00".
std::string fixed_text(double value, int decimals);

// Where the bars are drawn inside the 630 × 250 point area that senses the mouse, and how a point
// of it reads as a bar and a value.
struct CurvePlot {
    float left = 0, right = 0, top = 0, bottom = 0;

    // The plot inside the area whose top-left corner is (x, y).
    static CurvePlot in_area(float x, float y);
    float bar_width() const { return (right - left) / 8.0f; }
    // The height of `value` on a knob from `lo` to `hi`; outside the range, at the plot's edge.
    float height(double value, double lo, double hi) const;
    // The bar under `x`; left of the plot is the first bar, right of it the last.
    std::size_t bar_at(float x) const;
    // The value the pointer's height `y` draws; above the plot the maximum, below it the minimum.
    double value_at(float y, double lo, double hi) const;
};

// "{label} along the keyboard".
std::string key_curve_title(std::string_view knob);

// What the pop-up reads each frame.
struct CurveView {
    const korvane_core::params::ParamSpec* row = nullptr;
    std::array<double, 8> values{};  // `App::curve_values`
    std::size_t selected = 3;
    bool fine = false;       // fine mode, or Shift, Ctrl or Alt held: the wheel's small step
    bool shift = false;      // Shift held: All down and All up's small step
    bool moved = false;      // the pointer moved this frame
    std::int32_t wheel = 0;  // the frame's wheel steps
};

// What the pop-up asks for in one frame.
struct CurveAsk {
    std::optional<std::pair<std::size_t, double>> bar;  // bar index, its new value
    bool flat = false;
    double shift = 0.0;
    std::optional<Action::Tag> action;  // Confirm (OK) or Escape (Cancel)
    friend bool operator==(const CurveAsk&, const CurveAsk&) = default;
};

// Draws the pop-up's contents under its title.
CurveAsk key_curve(const CurveView& view);

// Flat, else the shift of the whole curve, on the knob's curve in the current sound: what the
// pop-up asked for right after it was drawn. The bar edit and the action wait for the end of the
// frame.
void apply_curve_shape(App& app, std::string_view knob, const CurveAsk& ask);

// One bar set to `value`, put on the knob's step and range; it becomes the selected bar while the
// pop-up is still open.
void apply_curve_bar(App& app, std::string_view knob, std::size_t bar, double value);

}  // namespace korvane::live::gui
