#pragma once
#include <cstddef>
#include <optional>

#include "korvane/live/dialog.hpp"

// Records of the application object whose contents belong to the playback, takes, renders,
// dialogs and preset comparison. The application core only holds their places (none at start)
// and drops them; the code that fills them gives them their members.
namespace korvane::live {

// The loaded MIDI file and its transport.
struct FilePlay {};
// An output recording being collected.
struct Take {};
// The running file render.
struct Rendering {};
// A running comparison with another preset.
struct Compare {};

}  // namespace korvane::live
