#pragma once
#include "korvane/live/app.hpp"

// The one application call the window makes that the application does not offer yet: ending a
// running output recording at once when the window goes. It stands in with nothing (the
// application keeps no recording yet) and becomes a plain forward once the application has the
// call. Window thread.
namespace korvane::live::gui::seam {

// Ends a running output recording at once and saves it (the window is going).
void end_recording(App& app);

}  // namespace korvane::live::gui::seam
