/*
 * Carries X input to the toolkit in two stages. Reader::read turns an event into zero or more
 * queued records and remembers its modifier state; kit_events later turns the whole queue, in
 * order, into toolkit events. A key press can take two routes at once: table_key names it as a
 * key, and add_text adds the characters it types, as told by the input method or, without one, by
 * the keysym.
 */
#include "korvane_vst/view/in.hpp"

#include <array>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "korvane_base/utf8.hpp"

namespace korvane_vst::view {
namespace {

using korvane::live::gui::kit::Modifiers;

// X's wheel comes as buttons 4 (away from the user) and 5; 6 and 7 are the sideways wheel,
// which the editor has no use for.
constexpr unsigned WHEEL_AWAY = 4;
constexpr unsigned WHEEL_TOWARDS = 5;

Modifiers mods_of(unsigned state) {
    return {.shift = (state & ShiftMask) != 0, .ctrl = (state & ControlMask) != 0, .alt = (state & Mod1Mask) != 0};
}

// The next code point of `text` from `at`, or none for a malformed sequence (then `at` moves on
// by one byte).
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    // The caller must pass at below text.size(). Each failure further down leaves at just past
    // this lead byte, so a loop over the text makes progress and tries the following byte as a new
    // lead.
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80) return lead;
    int more = 0;
    char32_t c = 0;
    if ((lead & 0xE0) == 0xC0) {
        more = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        more = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        more = 3;
        c = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // Checked before the loop so that a sequence cut off by the end of the text is never read past
    // it.
    if (text.size() - at < static_cast<std::size_t>(more)) return std::nullopt;
    for (int i = 0; i < more; ++i) {
        const auto b = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: for E2 82 AC the lead leaves 0x2, then c becomes
        // 0x82, then 0x20AC.
        c = (c << 6) | (b & 0x3F);
    }
    at += static_cast<std::size_t>(more);
    // Overlong forms, surrogates and values past Unicode are not characters.
    static constexpr std::array<char32_t, 4> LEAST{0, 0x80, 0x800, 0x10000};
    // The count of continuation bytes picks the smallest value that needs that many: C0 80 decodes
    // to 0, which is below 0x80, so it is refused.
    if (c < LEAST[static_cast<std::size_t>(more)] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
    return c;
}

// A keysym's own character when no input method is there to say: Latin-1 keysyms are their
// code points, Unicode keysyms carry theirs.
std::string keysym_text(KeySym sym) {
    char32_t c = 0;
    // Keysyms outside both ranges, such as Return at 0xFF0D, give an empty string. 0x010020AC
    // falls in the second range and gives U+20AC.
    if (sym >= 0x20 && sym <= 0xFF)
        c = static_cast<char32_t>(sym);
    else if (sym >= 0x01000100 && sym <= 0x0110FFFF)
        c = static_cast<char32_t>(sym - 0x01000000);
    else
        return {};
    // Keysyms in the surrogate range name no character.
    if (c >= 0xD800 && c <= 0xDFFF) return {};
    std::string out;
    korvane_base::append_utf8(out, c);
    return out;
}

}  // namespace

// The second value tells apart keys that share one KitKey: the letter for Letter, the number for
// Function, and 0 for the rest. Space is in the table although it also types a character, so one
// press can queue both a key and a text record.
std::optional<std::pair<KitKey, char32_t>> table_key(unsigned long keysym, bool ctrl) {
    switch (keysym) {
        case XK_BackSpace: return std::pair{KitKey::Backspace, 0};
        case XK_Tab:
        case XK_ISO_Left_Tab: return std::pair{KitKey::Tab, 0};
        case XK_Return:
        case XK_KP_Enter: return std::pair{KitKey::Enter, 0};
        case XK_Escape: return std::pair{KitKey::Escape, 0};
        case XK_space: return std::pair{KitKey::Space, 0};
        case XK_Prior: return std::pair{KitKey::PageUp, 0};
        case XK_Next: return std::pair{KitKey::PageDown, 0};
        case XK_End: return std::pair{KitKey::End, 0};
        case XK_Home: return std::pair{KitKey::Home, 0};
        case XK_Left: return std::pair{KitKey::Left, 0};
        case XK_Up: return std::pair{KitKey::Up, 0};
        case XK_Right: return std::pair{KitKey::Right, 0};
        case XK_Down: return std::pair{KitKey::Down, 0};
        case XK_Delete: return std::pair{KitKey::Delete, 0};
        case XK_r:
        case XK_R:
            if (ctrl) return std::pair{KitKey::Letter, U'r'};
            return std::nullopt;
        case XK_F1: return std::pair{KitKey::Function, 1};
        case XK_F2: return std::pair{KitKey::Function, 2};
        default: return std::nullopt;
    }
}

void add_text(std::string_view utf8, std::vector<In>& out) {
    std::size_t at = 0;
    while (at < utf8.size()) {
        const std::size_t from = at;
        const std::optional<char32_t> c = next_code_point(utf8, at);
        // The position has already moved on, so skipping is enough. This also keeps Enter or
        // Backspace from being queued as text when the input method answers with a control
        // character.
        if (!c || *c < 0x20 || (*c >= 0x7F && *c <= 0x9F)) continue;
        out.emplace_back(in::Text{std::string(utf8.substr(from, at - from))});
    }
}

std::vector<korvane::live::gui::kit::Event> kit_events(const std::vector<In>& records, Modifiers mods) {
    namespace kit = korvane::live::gui::kit;
    std::vector<kit::Event> out;
    // An estimate, since a Button record becomes two events: two moves and two buttons make six
    // events, and 4 + 2 are reserved. A larger share of buttons only makes the vector grow.
    out.reserve(records.size() + records.size() / 2);
    for (const In& record : records) {
        std::visit(
            [&]<class R>(const R& r) {
                if constexpr (std::is_same_v<R, in::Text>) {
                    out.emplace_back(kit::TextEvent{r.text});
                } else if constexpr (std::is_same_v<R, in::Move>) {
                    out.emplace_back(kit::PointerMove{r.x, r.y});
                } else if constexpr (std::is_same_v<R, in::Button>) {
                    // The toolkit takes a button at the pointer's last place.
                    out.emplace_back(kit::PointerMove{r.x, r.y});
                    out.emplace_back(kit::PointerButton{r.button, r.pressed});
                } else if constexpr (std::is_same_v<R, in::Wheel>) {
                    out.emplace_back(kit::WheelEvent{0.0f, r.delta, kit::WheelUnit::Lines});
                } else if constexpr (std::is_same_v<R, in::Leave>) {
                    out.emplace_back(kit::PointerLeft{});
                } else {
                    // One set of modifiers serves the whole batch; Alt is the only one also kept
                    // with the record.
                    Modifiers with = mods;
                    // Alt+PageDown stays Alt+PageDown even when Alt is let go before the frame.
                    with.alt = with.alt || r.alt;
                    out.emplace_back(kit::KeyEvent{r.key, r.detail, r.pressed, false, with});
                }
            },
            record);
    }
    return out;
}

Reader::Reader(_XDisplay* display, unsigned long window) : display_(display) {
    // Either handle may stay null; read tests ic_ on each key press and the destructor tests both.
    // The style chosen leaves this window no pre-edit or status text to draw.
    im_ = XOpenIM(display, nullptr, nullptr, nullptr);
    if (im_ != nullptr) {
        ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                        XNFocusWindow, window, nullptr);
        if (ic_ != nullptr) XSetICFocus(ic_);
    }
}

Reader::~Reader() {
    // The context belongs to the input method, so it goes first. Both calls use the display
    // connection, which must still be open here.
    if (ic_ != nullptr) XDestroyIC(ic_);
    if (im_ != nullptr) XCloseIM(im_);
}

bool Reader::read(XEvent& event, std::vector<In>& out) {
    switch (event.type) {
        case MotionNotify:
            mods_ = mods_of(event.xmotion.state);
            out.emplace_back(in::Move{static_cast<float>(event.xmotion.x), static_cast<float>(event.xmotion.y)});
            return false;
        case ButtonPress:
        case ButtonRelease: {
            const XButtonEvent& b = event.xbutton;
            mods_ = mods_of(b.state);
            const bool pressed = event.type == ButtonPress;
            // The wheel returns false even for a press, so scrolling does not make the window take
            // the keyboard focus.
            if (b.button == WHEEL_AWAY || b.button == WHEEL_TOWARDS) {
                // A notch is a press and a release; the press counts.
                if (pressed) out.emplace_back(in::Wheel{b.button == WHEEL_AWAY ? 1.0f : -1.0f});
                return false;
            }
            std::uint8_t index = 0;
            if (b.button == Button1)
                index = 0;
            else if (b.button == Button2)
                index = 2;  // X's middle button
            else if (b.button == Button3)
                index = 1;
            else
                return false;
            out.emplace_back(in::Button{static_cast<float>(b.x), static_cast<float>(b.y), index, pressed});
            return pressed;
        }
        case LeaveNotify:
            mods_ = mods_of(event.xcrossing.state);
            // Leaving under a grab (a drag held outside the window) still belongs to the window.
            if (event.xcrossing.mode == NotifyNormal) out.emplace_back(in::Leave{});
            return false;
        case KeyPress:
        case KeyRelease: {
            XKeyEvent& k = event.xkey;
            // X reports the modifiers as they were just before the event: the press of Ctrl itself
            // still shows ctrl as false, and the next event shows it as true.
            mods_ = mods_of(k.state);
            const bool pressed = event.type == KeyPress;
            // Group 0, level 0 is the key's unshifted symbol in the first layout, so the table
            // matches whatever Shift or the active layout would make of the key. The typed text is
            // looked up separately below.
            const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(k.keycode), 0, 0);
            // If Alt is let go before PageDown, the release of PageDown no longer comes through
            // here: it takes the table route below, with its alt flag false.
            if (mods_.alt) {
                // With Alt held only the page keys are the editor's (Alt+PageUp/Down); the rest,
                // and what Alt types, are the desktop's shortcuts.
                if (sym == XK_Prior || sym == XK_Next)
                    out.emplace_back(in::Key{sym == XK_Prior ? KitKey::PageUp : KitKey::PageDown, 0, pressed, true});
                return false;
            }
            // Queued for press and release alike, and ahead of any text from the same press, so
            // the toolkit sees the key before its character.
            if (auto key = table_key(sym, mods_.ctrl)) out.emplace_back(in::Key{key->first, key->second, pressed, false});
            // Xutf8LookupString is defined for key presses only, and text on release would type
            // each character twice.
            if (!pressed) return false;
            std::array<char, 64> buffer{};
            KeySym typed = NoSymbol;
            int length = 0;
            if (ic_ != nullptr) {
                Status status = 0;
                length = Xutf8LookupString(ic_, &k, buffer.data(), static_cast<int>(buffer.size()), &typed, &status);
                // On overflow the returned length is the size needed, which exceeds the 64 bytes
                // here, so the view built below would run past the buffer. The other statuses
                // excluded carry no characters.
                if (status == XBufferOverflow || (status != XLookupChars && status != XLookupBoth)) length = 0;
            } else {
                // Only the keysym is wanted, with Shift and layout applied, so the buffer is given
                // zero length and keysym_text makes the UTF-8 itself.
                XLookupString(&k, buffer.data(), 0, &typed, nullptr);
                const std::string text = keysym_text(typed);
                add_text(text, out);
                return false;
            }
            add_text(std::string_view(buffer.data(), static_cast<std::size_t>(length)), out);
            return false;
        }
        default: return false;
    }
}

}  // namespace korvane_vst::view
