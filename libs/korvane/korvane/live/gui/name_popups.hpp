#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "korvane/live/dialog.hpp"

// The save-preset and question pop-ups' texts and the name entry's caret, apart from their
// drawing so that they can be checked on their own. Window thread for `caret` (it measures with
// the frame's fonts), any thread for the rest.
namespace korvane::live::gui {

// Where the name entry's text and caret sit in a text area `area` points wide: the text is
// shifted left by `scroll` so that the caret (`x`, from the area's left edge) stays inside.
// `cursor` counts characters, not bytes.
struct Caret {
    float scroll = 0.0f;
    float x = 0.0f;
};
Caret caret(std::string_view name, std::size_t cursor, float area);

// The question's title by what confirming does, and its hint naming the button in lower case.
std::string question_title(const Then& then);
std::string question_hint(std::string_view button);

}  // namespace korvane::live::gui
