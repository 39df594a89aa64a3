/*
 * Turns a knob's range in the parameter table into its bars' step: a range of 500 gives 5, lowered
 * to 1.
 */
#include "korvane/live/gui/curve_step.hpp"

#include <algorithm>
#include <cmath>

#include "korvane_core/params/table.hpp"

namespace korvane::live::gui {

double curve_step(std::string_view knob) {
    const auto* row = korvane_core::params::find_spec(knob);
    // Leaves early for an unknown name or an empty range, because log10 needs a positive number.
    if (row == nullptr || !(row->max > row->min)) return 0.01;
    return std::max(0.01, std::pow(10.0, std::floor(std::log10((row->max - row->min) / 100.0))));
}

}  // namespace korvane::live::gui
