/*
 * Changes to a knob go through two writers: set_knob_to snaps to a grid, and nudge_knob moves in
 * units of the displayed text. Both find the knob in the parameter table, ignore an unknown name,
 * and set rebuild_at only when sound.set returns true. nudge and adjust act on the knob
 * selected_knob finds at index selected in the current view, so set_sliders has to carry that
 * index over when the view changes.
 */
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/knob_text.hpp"
#include "korvane_core/params/table.hpp"

// One knob of the edited sound changed by a slider or a key, and the slider views. Each change
// moves the rebuild deadline a quarter second ahead, so a quick run of changes costs one build.
namespace korvane::live {
namespace {

constexpr auto REBUILD_WAIT = std::chrono::milliseconds(250);

// The unit of the last decimal `fmt_knob` shows for a knob.
double display_step(const korvane_core::params::ParamSpec& row) {
    // A range of 24 gives 0.24, whose logarithm floors to -1, so the unit is 0.1.
    return std::pow(10.0, std::floor(std::log10((row.max - row.min) / 100.0)));
}

}  // namespace

void App::set_knob_to(std::string_view name, double value, bool fine_step) {
    const auto* row = korvane_core::params::find_spec(name);
    if (row == nullptr) return;
    const double step = (row->max - row->min) / 1000.0;
    double v = std::clamp(value, row->min, row->max);
    if (row->name == "string_count" || row->name == "string_third" || row->name == "string_low") {
        v = std::round(v);
    } else {
        // EQ knobs snap to halves, or to tenths when fine: 3.3 becomes 3.5, or stays 3.3.
        if (row->name.starts_with("eq_")) {
            v = fine_step ? std::round(v * 10.0) / 10.0 : std::round(v * 2.0) / 2.0;
        } else {
            v = std::round(v / step) * step;
        }
        // The grid counts from zero, so a default lying between two grid points could not be
        // reached without this snap.
        if (std::abs(v - row->default_value) < step / 2.0) v = row->default_value;
    }
    // Rounding can step past a limit that is not on the grid, hence the second clamp.
    v = std::clamp(v, row->min, row->max);
    if (sound.set(row->name, v)) rebuild_at = services_.now() + REBUILD_WAIT;
}

void App::nudge(double steps) {
    if (const auto name = selected_knob()) nudge_knob(*name, steps);
}

void App::nudge_knob(std::string_view name, double steps) {
    const auto* spec = korvane_core::params::find_spec(name);
    if (spec == nullptr) return;
    const auto& row = *spec;
    const double m = display_step(row);
    // The value is rounded to the shown unit before the move: with a unit of 0.01, one step takes
    // 0.537 to 0.55.
    const double v = std::clamp((std::round(sound.get(row.name) / m) + steps) * m, row.min, row.max);
    if (sound.set(row.name, v)) rebuild_at = services_.now() + REBUILD_WAIT;
}

void App::adjust(double fraction) {
    if (const auto name = selected_knob()) adjust_knob(*name, fraction);
}

void App::adjust_knob(std::string_view name, double fraction) {
    const auto* row = korvane_core::params::find_spec(name);
    if (row != nullptr) set_knob_to(row->name, sound.get(row->name) + fraction * (row->max - row->min), false);
}

std::optional<std::string_view> App::selected_knob() const {
    const auto knobs = visible(sliders);
    if (knobs.empty()) return std::nullopt;
    // An index left over from a longer list falls back to the last knob; the empty list is ruled
    // out first because size() - 1 would wrap.
    return knobs[std::min(selected, knobs.size() - 1)];
}

void App::set_sliders(std::uint8_t view) {
    view = std::clamp<std::uint8_t>(view, 1, 3);
    // Read before sliders changes, since selected is an index into the old view's list.
    const auto kept_knob = selected_knob();
    sliders = view;
    selected = 0;
    if (kept_knob) {
        const auto knobs = visible(view);
        const auto at = std::find(knobs.begin(), knobs.end(), *kept_knob);
        if (at != knobs.end()) selected = static_cast<std::size_t>(at - knobs.begin());
    }
    if (settings_path) keep("sliders", std::to_string(view));
    static constexpr std::string_view NAMES[] = {"hidden", "mix & touch (the bottom row)", "all"};
    status = fmt::format("Settings: {}.", NAMES[view - 1]);
}

}  // namespace korvane::live
