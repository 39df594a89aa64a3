#include "korvane/live/gui/gui.hpp"

namespace korvane::live::gui {

void Gui::save_popup(Pending&) {}
void Gui::question_popup(Pending&) {}

}  // namespace korvane::live::gui
