/*
 * Turns window events into key codes, and key codes into effects described as plain values.
 * `translate` takes characters from text events and has `code_of` supply the keys that type
 * nothing, so one press does not count twice. `main_key` then picks an effect from the code, the
 * modifiers and a `KeyView`. It carries nothing out: the caller acts on the returned variant,
 * where `std::monostate` means the key does nothing.
 */
#include "korvane/live/gui/keys.hpp"

#include <algorithm>

#include "korvane/live/key_help.hpp"
#include "korvane_base/utf8.hpp"

namespace korvane::live::gui {
namespace {

using Kind = KeyCode::Kind;

// Tab and line breaks count as control characters too, so they vanish from inside pasted text:
// "a", tab, "b" becomes "ab".
bool control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// ASCII white space only; a no-break space at the end of a paste stays.
bool blank(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// No code means the press is dropped here. Space and ordinary letters take that way, because their
// text event delivers them.
std::optional<KeyCode> code_of(const kit::KeyEvent& key) {
    switch (key.key) {
        case kit::Key::Down: return KeyCode{Kind::Down};
        case kit::Key::Up: return KeyCode{Kind::Up};
        case kit::Key::Left: return KeyCode{Kind::Left};
        case kit::Key::Right: return KeyCode{Kind::Right};
        case kit::Key::Escape: return KeyCode{Kind::Esc};
        case kit::Key::Tab: return KeyCode{Kind::Tab};
        case kit::Key::Backspace: return KeyCode{Kind::Backspace};
        case kit::Key::Enter: return KeyCode{Kind::Enter};
        case kit::Key::Delete: return KeyCode{Kind::Delete};
        case kit::Key::Home: return KeyCode{Kind::Home};
        case kit::Key::End: return KeyCode{Kind::End};
        case kit::Key::PageUp: return KeyCode{Kind::PageUp};
        case kit::Key::PageDown: return KeyCode{Kind::PageDown};
        case kit::Key::Function:
            // These are the function keys that `main_key` has a case for; a new one there must be
            // let through here as well.
            if (key.detail == 1 || key.detail == 2 || key.detail == 5 || key.detail == 6)
                return KeyCode::function(key.detail);
            return std::nullopt;
        case kit::Key::Letter:
            // With Ctrl held the window types nothing, so these two come from the key itself.
            if (key.mods.ctrl && (key.detail == 'q' || key.detail == 'r')) return KeyCode::character(key.detail);
            return std::nullopt;
        default: return std::nullopt;
    }
}

}  // namespace

// A key press carries the modifiers of its own event, while characters get those of the frame.
std::vector<Typed> translate(std::span<const kit::Event> events, Modifiers frame_mods) {
    std::vector<Typed> out;
    for (const kit::Event& event : events) {
        if (const auto* key = std::get_if<kit::KeyEvent>(&event)) {
            if (!key->down) continue;
            if (auto code = code_of(*key)) out.emplace_back(std::in_place_type<Keyed>, *code, key->mods);
        } else if (const auto* text = std::get_if<kit::TextEvent>(&event)) {
            for (char32_t c : korvane_base::decode_utf8_lossy(text->text)) {
                if (control(c)) continue;
                out.emplace_back(std::in_place_type<Keyed>, KeyCode::character(c), frame_mods);
            }
        } else if (const auto* paste = std::get_if<kit::PasteEvent>(&event)) {
            // Trimming comes before the control characters are dropped. `base()` of the reverse
            // search points just past the last character kept: for " ab " the range is 1 to 3. In
            // a text of blanks `first` is the end and `last` the beginning, so the test fails and
            // an empty `Pasted` is still delivered.
            std::u32string text = korvane_base::decode_utf8_lossy(paste->text);
            const auto first = std::find_if_not(text.begin(), text.end(), blank);
            const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
            auto& pasted = std::get<Pasted>(out.emplace_back(std::in_place_type<Pasted>));
            if (first < last)
                std::copy_if(first, last, std::back_inserter(pasted.text), [](char32_t c) { return !control(c); });
        }
    }
    return out;
}

// Plain Esc and plain q are turned away first, so the cases for them further down are reached only
// with Ctrl held.
KeyEffect main_key(KeyCode code, Modifiers mods, const KeyView& view) {
    if (code.kind == Kind::Esc && !mods.ctrl) return {};
    if (code.is_character('q') && !mods.ctrl) return {};
    const bool running = view.file_running;
    switch (code.kind) {
        case Kind::Left:
        case Kind::Right: {
            const double sign = code.kind == Kind::Left ? -1.0 : 1.0;
            // Shift or fine mode moves by one step; otherwise the arrow asks for a fraction of
            // 0.05, negative for Left.
            if (mods.shift || view.fine) return Nudge{sign};
            return Adjust{0.05 * sign};
        }
        case Kind::Up: return Select{view.selected == 0 ? 0 : view.selected - 1};
        case Kind::Down: {
            // An empty view selects 0 instead of wrapping below zero. With 10 sliders, index 9
            // stays at 9, and a stale index of 12 comes back to 9.
            const std::size_t last = view.visible == 0 ? 0 : view.visible - 1;
            return Select{std::min(view.selected + 1, last)};
        }
        case Kind::PageUp: return mods.alt ? KeyEffect{Run{29}} : KeyEffect{};
        case Kind::PageDown: return mods.alt ? KeyEffect{Run{30}} : KeyEffect{};
        case Kind::Enter: return Run{45};
        case Kind::Esc: return SetQuit{!view.host};
        case Kind::Function:
            switch (code.value) {
                case 1: return Run{17};
                case 2: return Run{25};
                // F5 and F6 return the same action, each in just one state: F5 acts when no file
                // is running and F6 when one is. Space returns it in both states.
                case 5: return running ? KeyEffect{} : KeyEffect{Run{6}};
                case 6: return running ? KeyEffect{Run{6}} : KeyEffect{};
                default: return {};
            }
        case Kind::Character: break;
        default: return {};
    }
    const auto slot = [](std::int64_t s) { return Run{55, s}; };
    // Upper and lower case are separate entries, so Shift is already part of most characters and
    // is tested only where a layout makes it ambiguous.
    switch (code.value) {
        case U'?':
        case U'h': return Run{17};
        case U'+':
        case U'=': return Run{32};
        case U'-': return Run{31};
        case U' ': return Run{6};
        case U'1':
        case U'2':
        case U'3':
        // The payload counts from 0, so '3' gives 2. Some layouts type digits with Shift held, and
        // there the digit itself picks the slot action.
        case U'4': return Run{static_cast<std::uint8_t>(mods.shift ? 55 : 47), static_cast<std::int64_t>(code.value - U'1')};
        // The symbols that common layouts put on Shift with 1 to 4 lead to slots 0 to 3, as the
        // shifted digits do.
        case U'!': return slot(0);
        case U'@': return slot(1);
        // Some layouts type this character without Shift, and then it must not touch a slot; the
        // section sign below has the same condition.
        case U'"': return mods.shift ? KeyEffect{slot(1)} : KeyEffect{};
        case U'#':
        case U'\u00A3': return slot(2);
        case U'\u00A7': return mods.shift ? KeyEffect{slot(2)} : KeyEffect{};
        case U'$': return slot(3);
        case U'p': return Run{0};
        case U'P': return Run{28};
        case U's': return Run{1};
        case U'm': return Run{2};
        case U'O': return Run{4};
        case U'o': return Run{5};
        case U'x': return Run{7};
        case U'[': return Run{11};
        case U']': return Run{12};
        // The Ctrl form arrives through `code_of`, the plain one as text.
        case U'r': return Run{static_cast<std::uint8_t>(mods.ctrl ? 15 : 13)};
        case U'R': return Run{14};
        case U'v': return Run{18};
        case U'd': return Run{19};
        case U'u': return Run{20};
        case U'b': return Run{21};
        case U'a': return Run{26, 0};
        case U'g': return Run{26, 1};
        case U'f': return Run{27};
        case U'5': return Run{35};
        case U'%': return Run{36};
        case U'w': return Run{37};
        case U'W': return Run{38};
        case U'z': return Run{40};
        case U'n': return Run{43};
        case U'c': return mods.ctrl ? KeyEffect{SetQuit{!view.host}} : KeyEffect{Run{44}};
        case U',': return Run{46, -5};
        case U'.': return Run{46, 5};
        case U'l': return Run{48, static_cast<std::int64_t>(view.edited_slot)};
        case U'k': return Run{49, static_cast<std::int64_t>(view.edited_slot)};
        case U'q': return view.host ? KeyEffect{} : KeyEffect{Run{16}};
        case U'~': {
            // With no slider selected this is false. The effect is returned either way, and an
            // empty knob tells the caller that no curve can be opened.
            const bool curved = view.selected_knob && std::find(CURVE_KNOBS.begin(), CURVE_KNOBS.end(),
                                                                *view.selected_knob) != CURVE_KNOBS.end();
            return CurveKey{curved ? view.selected_knob : std::nullopt};
        }
        default: return {};
    }
}

}  // namespace korvane::live::gui
