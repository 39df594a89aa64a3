#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "korvane/live/action.hpp"
#include "korvane/live/app.hpp"

// The application calls the window makes that the application does not offer yet: the sound
// action dispatcher, the dialogs' keys and the quit question, and ending a recording at once. Each stands in with the least the window needs
// (nothing moves, nothing is run) and becomes a plain forward once the application has the call.
// Window thread.
namespace korvane::live::gui::seam {

void run(App& app, const Action& action);
// A key code for the open dialog (`App::key`).
void dialog_key(App& app, KeyCode code, Modifiers mods);
// The question before quitting with unsaved changes (`App::ask_quit`).
void ask_quit(App& app);
// The labels of the knobs that take a curve along the keyboard, joined by ", ".
std::string curve_knob_labels();
// The byte offset where character n of a UTF-8 text begins (`byte_at`).
std::size_t byte_at(std::string_view text, std::size_t n);
// Ends a running output recording at once and saves it (the window is going).
void end_recording(App& app);

}  // namespace korvane::live::gui::seam
