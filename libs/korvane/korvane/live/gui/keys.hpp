#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvane/live/gui/kit/frame_io.hpp"
#include "korvane/live/key_code.hpp"

// The computer keyboard in the main window: how a frame's key, text and paste events become the
// program's key codes, and what a key code does when no dialog is open. Both are pure functions
// of their arguments, so the plug-in's editor and the tests use them as the window does. Window
// thread; the translation allocates its result.
namespace korvane::live::gui {

// One key code with the modifiers held.
struct Keyed {
    KeyCode code;
    Modifiers mods;
    friend bool operator==(const Keyed&, const Keyed&) = default;
};

// Pasted text for a name entry: white space trimmed at both ends, control characters (below 32
// and 127 to 159) left out.
struct Pasted {
    std::u32string text;
    friend bool operator==(const Pasted&, const Pasted&) = default;
};

using Typed = std::variant<Keyed, Pasted>;

// The frame's events in order as key codes and pastes. Only presses count (auto-repeats too);
// characters come from text events, each with the frame's modifiers. Whether Enter or a typed
// space goes to a focused button instead is the window's to decide, key by key.
std::vector<Typed> translate(std::span<const kit::Event> events, Modifiers frame_mods);

// What the main key map reads of the application.
struct KeyView {
    bool host = false;           // the plug-in's output mode
    bool fine = false;           // fine mode
    std::size_t selected = 0;    // the selected slider's index
    std::size_t visible = 0;     // how many sliders the current view shows
    bool file_running = false;   // a MIDI file is loaded and its transport is not stopped
    std::size_t edited_slot = 0;
    std::optional<std::string> selected_knob;  // the selected slider's knob, none when no slider shows
};

// The effects of a key with no dialog open.
struct Run {
    std::uint8_t tag = 0;
    std::int64_t payload = 0;  // a slot index, a list argument or seconds, as the action takes it
    friend bool operator==(const Run&, const Run&) = default;
};
struct Adjust {
    double fraction = 0;
    friend bool operator==(const Adjust&, const Adjust&) = default;
};
struct Nudge {
    double steps = 0;
    friend bool operator==(const Nudge&, const Nudge&) = default;
};
struct Select {
    std::size_t index = 0;
    friend bool operator==(const Select&, const Select&) = default;
};
// Sets (or, in the host's mode, clears) the quit flag without asking.
struct SetQuit {
    bool on = true;
    friend bool operator==(const SetQuit&, const SetQuit&) = default;
};
// The curve key: the selected knob's curve when it takes one, else the sentence naming those that do.
struct CurveKey {
    std::optional<std::string> knob;  // none when the selected slider takes no curve
    friend bool operator==(const CurveKey&, const CurveKey&) = default;
};

using KeyEffect = std::variant<std::monostate, Run, Adjust, Nudge, Select, SetQuit, CurveKey>;

// The main window's key map.
KeyEffect main_key(KeyCode code, Modifiers mods, const KeyView& view);

}  // namespace korvane::live::gui
