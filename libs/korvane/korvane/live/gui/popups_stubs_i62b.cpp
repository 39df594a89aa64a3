/*
 * Does nothing when called: the three pop-ups draw nothing and leave their `Pending` as given.
 */
#include "korvane/live/gui/gui.hpp"

namespace korvane::live::gui {

void Gui::layers_popup(Pending&) {}
void Gui::curve_popup(Pending&) {}
void Gui::compare_popup(Pending&) {}
void Gui::apply_bar_edit(const Pending::BarEdit&) {}
void tick_mark(ImDrawList*, Rect, bool, bool) {}

}  // namespace korvane::live::gui
