#pragma once
#include <optional>
#include <string_view>

// The sentences the hint line shows for a slider, written for the player; embedded in the
// program and read once per process (the first call, from any thread, builds the table; later
// calls only look up). A knob without a sentence gets none, and the line falls back to the knob
// table's help text.
namespace korvane::live::gui {

std::optional<std::string_view> hint_of(std::string_view knob);

}  // namespace korvane::live::gui
