#pragma once
// The editor window's input as it waits for the next frame: one record per X event that the
// editor acts on, made when the event arrives and turned into the toolkit's input by the frame.
// Reading an event does no drawing work: the frame does it all in one pass.
//
// Threads: the host's user-interface thread, which owns the window's display connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "korvane/live/gui/kit/frame_io.hpp"

struct _XDisplay;
struct _XIM;
struct _XIC;
union _XEvent;

namespace korvane_vst::view {

using KitKey = korvane::live::gui::kit::Key;

namespace in {
// One typed character, UTF-8 (1 to 4 bytes).
struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
};
// The pointer, in window pixels.
struct Move {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const Move&) const = default;
};
// Buttons counted 0 primary, 1 secondary, 2 middle.
struct Button {
    float x = 0.0f;
    float y = 0.0f;
    std::uint8_t button = 0;
    bool pressed = true;
    bool operator==(const Button&) const = default;
};
// In lines, positive away from the user.
struct Wheel {
    float delta = 0.0f;
    bool operator==(const Wheel&) const = default;
};
struct Leave {
    bool operator==(const Leave&) const = default;
};
// A key of the editor's key table; `detail` is the letter or the function key's number.
struct Key {
    KitKey key = KitKey::Other;
    char32_t detail = 0;
    bool pressed = true;
    bool alt = false;
    bool operator==(const Key&) const = default;
};
}  // namespace in

using In = std::variant<in::Text, in::Move, in::Button, in::Wheel, in::Leave, in::Key>;

// The key table: the keys queued as keys, by their unshifted keysym. Letters, digits and
// punctuation arrive as text; R is a key only with Ctrl held (the shortcut), else its letter is
// text. Everything else gives none.
std::optional<std::pair<KitKey, char32_t>> table_key(unsigned long keysym, bool ctrl);

// Appends a `Text` record for each character of `utf8` that types something: control characters
// (below 0x20, and 0x7F to 0x9F) and malformed bytes give none.
void add_text(std::string_view utf8, std::vector<In>& out);

// The toolkit's events made of the queued records, with `mods` as the modifiers of every key
// and button (a key's own Alt flag added).
std::vector<korvane::live::gui::kit::Event> kit_events(const std::vector<In>& records,
                                                       korvane::live::gui::kit::Modifiers mods);

// Turns one window's X events into records. Holds the window's input context (for composed and
// non-Latin text) and the modifiers of the last event read: a frame uses those, as the state of
// the keyboard when the last input came, without asking the server.
class Reader {
public:
    // Opens an input method on `display` for `window`; without one, text falls back to the
    // keysym's own character.
    Reader(_XDisplay* display, unsigned long window);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Appends the records `event` makes. Returns true for a button press (the window then takes
    // the keyboard focus).
    bool read(_XEvent& event, std::vector<In>& out);

    korvane::live::gui::kit::Modifiers mods() const { return mods_; }

private:
    _XDisplay* display_;
    _XIM* im_ = nullptr;
    _XIC* ic_ = nullptr;
    korvane::live::gui::kit::Modifiers mods_;
};

}  // namespace korvane_vst::view
