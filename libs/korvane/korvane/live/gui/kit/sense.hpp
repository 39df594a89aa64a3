#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include <imgui.h>
#include <imgui_internal.h>

// How a control with a fixed rectangle senses the pointer: its identity in the current window and
// the press it takes. Every clickable control of the main screen and the pop-ups made from a
// rectangle goes through here, so that they all hold a press the same way. Window thread, inside
// a frame; nothing allocates.
namespace korvane::live::gui::kit {

struct Sensed {
    bool hovered = false;
    bool held = false;     // the primary button went down on it and is still down
    bool clicked = false;  // pressed and released on it
    bool pressed = false;  // the primary button went down on it in this frame
};

// The identity of a control in the current window: its text, or its text and a row index, so a
// row of like controls needs one text.
ImGuiID identity(std::string_view text, std::optional<std::uint64_t> index);

// Senses the pointer over `area` (in the window's coordinates, already cut to what may be clicked)
// for the control `id`. Controls submitted earlier in the frame take the pointer first where they
// overlap. A disabled area senses nothing.
//
// The toolkit drops a press in the frame after the pressed control is not declared alive, and it
// declares alive only identities that its window made from a text itself: one combined from an
// index would lose a press held longer than one frame. So every control is declared alive here,
// whatever its identity is made from.
Sensed sense(const ImRect& area, ImGuiID id);

}  // namespace korvane::live::gui::kit
