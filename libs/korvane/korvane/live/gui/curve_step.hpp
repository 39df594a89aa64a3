#pragma once
#include <string_view>

// The step a curve bar moves by: the knob's range cut into a hundred, down to a power of ten,
// and never below 0.01, so a bar lands on values the knob's text can show. Pure; any thread.
namespace korvane::live::gui {

// The fine step q of a knob's curve bars (a coarse step is 5q); 0.01 for a name that is not a knob.
double curve_step(std::string_view knob);

}  // namespace korvane::live::gui
