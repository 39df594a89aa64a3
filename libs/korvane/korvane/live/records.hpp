#pragma once
#include <cstddef>
#include <optional>

#include "korvane/live/dialog.hpp"
#include "korvane/live/file_play.hpp"

// Records of the application object whose contents belong to the playback, takes, renders,
// dialogs and preset comparison. The application core only holds their places (none at start)
// and drops them; the code that fills them gives them their members.
namespace korvane::live {

// An output recording being collected.
struct Take {};
// The running file render.
struct Rendering {};
// A running comparison with another preset.
struct Compare {};

}  // namespace korvane::live
