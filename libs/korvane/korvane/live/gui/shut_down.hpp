#pragma once
#include "korvane/live/app.hpp"

// Ending a running output recording at once when the window goes: the player is told twice (the
// first starts the ending, the second ends the take there), and after 150 ms the take is collected
// and saved on the window's thread. Window thread; blocks for the pause and the saving.
namespace korvane::live::gui {

// Nothing when no recording runs.
void end_recording(App& app);

}  // namespace korvane::live::gui
