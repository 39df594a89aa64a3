#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/live/action.hpp"
#include "korvane/live/app.hpp"

// The application calls the window makes that the application does not offer yet: the sound
// state's slider moves, the action dispatcher and the dialogs' keys. Each stands in with the least the window needs
// (nothing moves, nothing is run) and becomes a plain forward once the application has the call.
// Window thread.
namespace korvane::live::gui::seam {

void run(App& app, const Action& action);
// A key code for the open dialog (`App::key`).
void dialog_key(App& app, KeyCode code, Modifiers mods);
void adjust(App& app, double fraction);
void nudge(App& app, double steps);
std::size_t visible_count(const App& app);
std::optional<std::string> selected_knob(const App& app);
void open_curve(App& app, std::string_view knob);
bool unsaved(const App& app);
// Ends a running output recording at once and saves it (the window is going).
void end_recording(App& app);

}  // namespace korvane::live::gui::seam
