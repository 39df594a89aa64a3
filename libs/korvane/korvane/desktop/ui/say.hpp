#pragma once
#include <string_view>

// Message boxes of the desktop program, which has no console: what ends its start-up early, and
// what stops it. Built into the separate `korvane_desktop_ui` library, with SDL, so the
// application's library and the tool link no window system. Any thread.
namespace korvane {

// Shows `text` in a message box titled `title`, with no owner window, only an OK button and no
// icon, and returns when it is dismissed. The same "{title}: {text}" always goes to the error
// stream too, which is all there is without a display (or when the box cannot be shown).
void say(std::string_view title, std::string_view text);

// Makes this process a windowed program. A programming error (`korvane_base::fatal`) or an
// uncaught exception, on any thread, is shown in a box titled "{product} stopped" with
// "panicked at {file}:{line}:{column}" and the error's text, and the process then ends with
// status 101 (C++ cannot end one thread safely on its own). While SDL's video runs, `copy` puts
// text on the clipboard through SDL. Call once, first thing in the start-up.
void windowed();

}  // namespace korvane
