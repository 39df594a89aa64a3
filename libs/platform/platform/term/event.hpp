#pragma once
#include <cstdint>
#include <variant>

// What a terminal reports: keys, mouse buttons and moves, and new sizes. Plain values, made by
// `Decoder` from the bytes the terminal sends and by `Terminal` when the window changes size.
namespace platform::term {

// Modifier bits as terminals report them.
enum Modifiers : std::uint8_t {
    NoModifier = 0,
    Shift = 1,
    Alt = 2,
    Ctrl = 4,
};

constexpr Modifiers operator|(Modifiers a, Modifiers b) noexcept {
    return static_cast<Modifiers>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

enum class Key : std::uint8_t {
    Char,  // a character, in `KeyEvent::character`
    Enter,
    Tab,
    // Shift+Tab: a key of its own, since programs that ignore modifiers must still tell it from Tab
    BackTab,
    Backspace,
    Esc,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

// Terminals send presses only, a held key as repeated presses; the other kinds exist for
// callers written against keyboards that report them.
enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyEvent {
    Key key = Key::Char;
    char32_t character = 0;  // the code point for Key::Char; 0 otherwise
    Modifiers modifiers = NoModifier;
    KeyKind kind = KeyKind::Press;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseKind : std::uint8_t { Press, Release, Drag, Move, WheelUp, WheelDown, WheelLeft, WheelRight };
enum class MouseButton : std::uint8_t { None, Left, Middle, Right };

// Cells count from 0 at the top-left.
struct MouseEvent {
    MouseKind kind = MouseKind::Press;
    MouseButton button = MouseButton::None;
    std::uint16_t column = 0;
    std::uint16_t row = 0;
    Modifiers modifiers = NoModifier;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct Size {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The terminal has a new size.
struct ResizeEvent {
    Size size;
    friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent>;

}  // namespace platform::term
