#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "korvane/live/key_code.hpp"

// What one frame of a window brings to the toolkit layer and what it asks back. Both the desktop
// window (from SDL) and the plug-in's editor (from X11) fill a FrameInput; the frame turns it into
// toolkit input and key codes and answers with a FrameOutput that its host carries out as far as
// it can. Plain values, made and read on the window's thread.
namespace korvane::live::gui::kit {

using Modifiers = korvane::live::Modifiers;

// The keys of the computer keyboard that the program or the toolkit's text fields act on; every
// other key is `Other` (what it types arrives as text).
enum class Key : std::uint8_t {
    Other,
    Left,
    Right,
    Up,
    Down,
    Escape,
    Tab,
    Backspace,
    Enter,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Space,
    Function,  // with its number, F1 = 1
    Letter,    // with its lower-case ASCII letter
};

struct KeyEvent {
    Key key = Key::Other;
    char32_t detail = 0;  // the function key's number, or the letter
    bool down = true;     // a press (auto-repeat included) or a release
    bool repeat = false;
    Modifiers mods;
};

struct TextEvent {
    std::string text;  // UTF-8
};

struct PasteEvent {
    std::string text;  // UTF-8, as the clipboard gave it
};

enum class WheelUnit : std::uint8_t { Points, Lines, Pages };

struct WheelEvent {
    float dx = 0.0f;
    float dy = 0.0f;
    WheelUnit unit = WheelUnit::Lines;
};

// The pointer's position in window pixels, top left 0, 0.
struct PointerMove {
    float x = 0.0f;
    float y = 0.0f;
};

// Buttons counted 0 primary, 1 secondary, 2 middle.
struct PointerButton {
    std::uint8_t button = 0;
    bool down = true;
};

struct PointerLeft {};
struct CloseRequest {};

using Event = std::variant<KeyEvent, TextEvent, PasteEvent, WheelEvent, PointerMove, PointerButton, PointerLeft,
                           CloseRequest>;

struct FrameInput {
    std::vector<Event> events;  // in the order they happened
    float width = 0.0f;         // the content area in physical pixels
    float height = 0.0f;
    float native_scale = 1.0f;  // the display's own pixels per point; 1 when it gives none
    double seconds = 0.0;       // a monotonic clock, for the toolkit's timing
    Modifiers mods;             // held at the end of the frame's events
};

struct Maximize {
    bool on = true;
};
struct SetTitle {
    std::string title;
};
struct CancelClose {};
struct Close {};

using Command = std::variant<Maximize, SetTitle, CancelClose, Close>;

struct FrameOutput {
    std::vector<Command> commands;
    // The longest the host may wait before the next frame when nothing happens; input wakes it
    // earlier. Several wishes in one frame keep the shortest.
    std::chrono::milliseconds repaint_after{200};

    void wish(std::chrono::milliseconds after) {
        if (after < repaint_after) repaint_after = after;
    }
};

}  // namespace korvane::live::gui::kit
