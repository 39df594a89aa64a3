#include "korvane/live/gui/gui.hpp"

namespace korvane::live::gui {

void Gui::video_popup(Pending&) {}
void Gui::rendered_popup(Pending&) {}
void Gui::video_key(KeyCode) {}

}  // namespace korvane::live::gui
