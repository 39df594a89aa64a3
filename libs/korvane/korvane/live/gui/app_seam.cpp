/*
 * Supplies an empty end_recording, so calling it changes nothing.
 */
#include "korvane/live/gui/app_seam.hpp"

namespace korvane::live::gui::seam {

void end_recording(App&) {}

}  // namespace korvane::live::gui::seam
