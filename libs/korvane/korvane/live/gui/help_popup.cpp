#include "korvane/live/gui/gui.hpp"

namespace korvane::live::gui {

void Gui::help_popup(Pending&) {}

}  // namespace korvane::live::gui
