#include "korvane/live/gui/gui.hpp"

namespace korvane::live::gui {

void Gui::about_popup(Pending&) {}

}  // namespace korvane::live::gui
