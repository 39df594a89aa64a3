// The knob labels sit low though their folder is the desktop program's; the rest of it does not.
#include "korvane/live/label.hpp"
#include "korvane/live/app.hpp"
#include "korvane/video/run.hpp"
