#pragma once
#include "korvane/compare/app.hpp"
#include "platform/term/event.hpp"

// What a key or a click does in the comparison: switching versions and pieces, pausing, moving,
// the origin, marks and the end. On the command's thread; a version switch, a pause and a seek
// only store the controls' atomics.
namespace korvane::compare {

// Handles one terminal event. Keys act on presses and repeats and ignore modifiers, so Ctrl+C
// is the key c (it clears the origin); only lower-case letters act. A new piece is only noted
// in `app.pending`: the loop loads it after the screen has said so. New sizes are left to the
// next drawing.
void handle(App& app, const platform::term::Event& event);

}  // namespace korvane::compare
