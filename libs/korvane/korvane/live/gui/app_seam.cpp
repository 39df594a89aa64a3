#include "korvane/live/gui/app_seam.hpp"

namespace korvane::live::gui::seam {

void run(App&, const Action&) {}
void dialog_key(App&, KeyCode, Modifiers) {}
void adjust(App&, double) {}
void nudge(App&, double) {}
std::size_t visible_count(const App&) { return 0; }
std::optional<std::string> selected_knob(const App&) { return std::nullopt; }
void open_curve(App&, std::string_view) {}
bool unsaved(const App& app) { return !(app.sound == app.preset); }
void end_recording(App&) {}

}  // namespace korvane::live::gui::seam
