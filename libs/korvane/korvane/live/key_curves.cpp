/*
 * Edits a knob's curve directly in the App's sound while the dialog is open. open_curve pushes an
 * undo entry and keeps the offsets and value it found; set_curve_bar and put_curve_values then
 * change the sound and set rebuild_at, and cancel_curve restores what was kept. Offsets are
 * relative to the knob's value, while curve_values and put_curve_values deal in absolute values.
 */
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/label.hpp"
#include "korvane_core/params/table.hpp"

// The App's side of the key-curve dialog: a curve knob's eight bars (C1 to C8) as offsets from
// the knob's value, edited in place, with Esc putting the knob back as the dialog found it.
namespace korvane::live {
namespace {

using korvane_core::params::Bars;
using korvane_core::params::Params;

// Each edit that changes the sound sets the rebuild time anew, so a drag across many values asks
// for one rebuild 250 ms after its last change.
constexpr auto REBUILD_WAIT = std::chrono::milliseconds(250);

bool is_curve_knob(std::string_view name) {
    return std::find(korvane_core::params::CURVE_KNOBS.begin(), korvane_core::params::CURVE_KNOBS.end(), name) !=
           korvane_core::params::CURVE_KNOBS.end();
}

// The knob's offsets; zeros when it has no curve.
Bars offsets_of(const Params& sound, std::string_view name) {
    const auto index = Params::index(name);
    for (const auto& curve : sound.curves) {
        if (index && curve.knob == *index) return curve.bars;
    }
    return Bars{};
}

}  // namespace

void App::open_curve(std::string_view name) {
    if (!is_curve_knob(name)) return;
    const auto* row = korvane_core::params::find_spec(name);
    const auto knobs = visible(sliders);
    if (const auto at = std::find(knobs.begin(), knobs.end(), row->name); at != knobs.end()) {
        selected = static_cast<std::size_t>(at - knobs.begin());
    }
    // The undo entry and the kept values must be taken before the dialog can edit anything, since
    // cancel_curve relies on both.
    push_undo();
    curve_kept = offsets_of(sound, row->name);
    curve_kept_value = sound.get(row->name);
    show_curve_dialog(row->name);
}

std::array<double, 8> App::curve_values(std::string_view name) const {
    const auto* row = korvane_core::params::find_spec(name);
    std::array<double, 8> values{};
    if (row == nullptr) return values;
    const double v = sound.get(row->name);
    const Bars offsets = offsets_of(sound, row->name);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = std::min(row->max, std::max(row->min, v + offsets[k]));
    return values;
}

void App::set_curve_bar(std::string_view name, std::size_t bar, double offset) {
    const auto* row = korvane_core::params::find_spec(name);
    if (row == nullptr || bar >= 8) return;
    const double v = sound.get(row->name);
    // The step is the power of ten at or below a hundredth of the knob's range, but at least 0.01.
    // A range of 48 gives 0.48 and so a step of 0.1; an offset of 1.234 then becomes 1.2.
    const double step = std::max(0.01, std::pow(10.0, std::floor(std::log10((row->max - row->min) / 100.0))));
    // Clamping comes after rounding, so value plus offset stays within the knob's range even where
    // its end lies off the step grid.
    const double wanted = std::clamp(std::round(offset / step) * step, row->min - v, row->max - v);
    Bars offsets = offsets_of(sound, row->name);
    if (std::abs(offsets[bar] - wanted) > 1e-12) {
        offsets[bar] = wanted;
        if (sound.set_curve(row->name, offsets)) rebuild_at = services_.now() + REBUILD_WAIT;
    }
    curve_dialog_bar(bar);
}

void App::put_curve_values(std::string_view name, const std::array<double, 8>& values) {
    const auto* row = korvane_core::params::find_spec(name);
    if (row == nullptr) return;
    std::array<double, 8> clamped{};
    for (std::size_t k = 0; k < clamped.size(); ++k) clamped[k] = std::clamp(values[k], row->min, row->max);
    const double v = sound.get(row->name);
    const Bars before = offsets_of(sound, row->name);
    Bars offsets{};
    // Eight equal bars are no curve: the knob itself takes the value.
    if (std::all_of(clamped.begin(), clamped.end(), [&](double x) { return std::abs(x - clamped[0]) <= 1e-9; })) {
        (void)sound.set(row->name, clamped[0]);
    } else {
        for (std::size_t k = 0; k < offsets.size(); ++k) offsets[k] = clamped[k] - v;
    }
    (void)sound.set_curve(row->name, offsets);
    // The sound is read back and compared, so putting the same values again asks for no rebuild.
    if (offsets_of(sound, row->name) == before && sound.get(row->name) == v) return;
    rebuild_at = services_.now() + REBUILD_WAIT;
}

void App::cancel_curve() {
    const auto knob = take_curve_dialog();
    if (!knob) return;
    if (!(offsets_of(sound, *knob) == curve_kept && sound.get(*knob) == curve_kept_value)) {
        (void)sound.set(*knob, curve_kept_value);
        (void)sound.set_curve(*knob, curve_kept);
        rebuild_at = services_.now();
    }
    // Drops the entry open_curve pushed, so that a cancelled edit leaves no undo step that changes
    // nothing.
    if (!undo.empty()) undo.pop_back();
    status = fmt::format("{}: its curve is back as it was.", label(*knob));
}

}  // namespace korvane::live
