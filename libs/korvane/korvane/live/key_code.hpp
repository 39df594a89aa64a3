#pragma once
#include <cstdint>

// The program's own key codes: what a key press or a typed character becomes before the main
// window or a dialog acts on it. The window's translation (from the toolkit's keys and text, or
// the plug-in editor's own) produces them; `App::key` and the main window's key map consume them.
// Plain values, no allocation, any thread.
namespace korvane::live {

struct KeyCode {
    enum class Kind : std::uint8_t {
        Backspace,
        Enter,
        Left,
        Right,
        Up,
        Down,
        Home,
        End,
        PageUp,
        PageDown,
        Tab,
        Delete,
        Function,   // `value` is the function key's number, F1 being 1
        Character,  // `value` is the typed character, one Unicode scalar value
        Esc,
    };
    Kind kind = Kind::Esc;
    char32_t value = 0;

    static constexpr KeyCode function(char32_t n) noexcept { return {Kind::Function, n}; }
    static constexpr KeyCode character(char32_t c) noexcept { return {Kind::Character, c}; }
    constexpr bool is_character(char32_t c) const noexcept { return kind == Kind::Character && value == c; }
    friend constexpr bool operator==(const KeyCode&, const KeyCode&) = default;
};

// The modifier keys held with a key code.
struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    friend constexpr bool operator==(const Modifiers&, const Modifiers&) = default;
};

}  // namespace korvane::live
