/*
 * Turns SDL events into the toolkit layer's own event values and gathers them until the frame
 * takes them. `add` is called for each event, filters by window and appends to one pending
 * FrameInput; `take` hands that over, stamps it with size, time and modifiers, and starts an empty
 * one. `closing` looks only at what is still pending, so it has to be asked before `take`.
 */
#include "korvane/live/gui/kit/sdl_input.hpp"

#include <SDL.h>

#include <algorithm>

namespace korvane::live::gui::kit {
namespace {

// Each KMOD mask covers the left and the right key, so either one sets the flag.
Modifiers mods_of(Uint16 mod) {
    return {.shift = (mod & KMOD_SHIFT) != 0, .ctrl = (mod & KMOD_CTRL) != 0, .alt = (mod & KMOD_ALT) != 0};
}

KeyEvent key_of(const SDL_KeyboardEvent& key) {
    KeyEvent out;
    out.down = key.type == SDL_KEYDOWN;
    out.repeat = key.repeat != 0;
    out.mods = mods_of(key.keysym.mod);
    const SDL_Keycode sym = key.keysym.sym;
    // SDL's letter keycodes are the lower-case ASCII values whatever Shift does, so the keycode
    // itself serves as the detail: Shift+A still gives 'a'.
    if (sym >= SDLK_a && sym <= SDLK_z) {
        out.key = Key::Letter;
        out.detail = static_cast<char32_t>(sym);
        return out;
    }
    // F1 to F12 have consecutive keycodes, so the distance from F1 gives the number: F5 is 4 past
    // F1, hence 5.
    if (sym >= SDLK_F1 && sym <= SDLK_F12) {
        out.key = Key::Function;
        out.detail = static_cast<char32_t>(sym - SDLK_F1 + 1);
        return out;
    }
    // SDL numbers F13 to F24 in a separate run that does not follow F12, so they need their own
    // base.
    if (sym >= SDLK_F13 && sym <= SDLK_F24) {
        out.key = Key::Function;
        out.detail = static_cast<char32_t>(sym - SDLK_F13 + 13);
        return out;
    }
    switch (sym) {
        case SDLK_LEFT: out.key = Key::Left; break;
        case SDLK_RIGHT: out.key = Key::Right; break;
        case SDLK_UP: out.key = Key::Up; break;
        case SDLK_DOWN: out.key = Key::Down; break;
        case SDLK_ESCAPE: out.key = Key::Escape; break;
        case SDLK_TAB: out.key = Key::Tab; break;
        case SDLK_BACKSPACE: out.key = Key::Backspace; break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: out.key = Key::Enter; break;
        case SDLK_DELETE: out.key = Key::Delete; break;
        case SDLK_HOME: out.key = Key::Home; break;
        case SDLK_END: out.key = Key::End; break;
        case SDLK_PAGEUP: out.key = Key::PageUp; break;
        case SDLK_PAGEDOWN: out.key = Key::PageDown; break;
        case SDLK_INSERT: out.key = Key::Insert; break;
        case SDLK_SPACE: out.key = Key::Space; break;
        default: out.key = Key::Other; break;
    }
    return out;
}

}  // namespace

void SdlInput::add(const SDL_Event& event) {
    const Uint32 own = SDL_GetWindowID(window_);
    // Window coordinates to drawable pixels: they differ on a scaled screen.
    int points_w = 1, pixels_w = 1;
    SDL_GetWindowSize(window_, &points_w, nullptr);
    SDL_GL_GetDrawableSize(window_, &pixels_w, nullptr);
    // A window 800 points wide with a drawable of 1600 pixels gives 2, so a pointer at x = 100 is
    // reported at 200. The ratio of the widths serves both axes; a width of 0 falls back to 1.
    const float scale = points_w > 0 ? static_cast<float>(pixels_w) / static_cast<float>(points_w) : 1.0f;
    auto& events = input_.events;
    switch (event.type) {
        // A quit concerns the whole program and carries no window id, so it is taken without the
        // window check.
        case SDL_QUIT: events.emplace_back(CloseRequest{}); break;
        case SDL_WINDOWEVENT:
            if (event.window.windowID != own) break;
            if (event.window.event == SDL_WINDOWEVENT_CLOSE) events.emplace_back(CloseRequest{});
            if (event.window.event == SDL_WINDOWEVENT_LEAVE) events.emplace_back(PointerLeft{});
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            if (event.key.windowID != own) break;
            const KeyEvent key = key_of(event.key);
            events.emplace_back(key);
            // Only presses paste, auto-repeat included, and the key event itself is queued first,
            // so the frame sees both in that order.
            const bool paste = key.down && ((key.key == Key::Letter && key.detail == 'v' && key.mods.ctrl) ||
                                            (key.key == Key::Insert && key.mods.shift));
            if (paste) {
                // The event copies the text into its own string, so SDL's buffer can be freed
                // right after.
                if (char* text = SDL_GetClipboardText()) {
                    events.emplace_back(PasteEvent{text});
                    SDL_free(text);
                }
            }
            break;
        }
        case SDL_TEXTINPUT:
            if (event.text.windowID == own) events.emplace_back(TextEvent{event.text.text});
            break;
        case SDL_MOUSEWHEEL: {
            if (event.wheel.windowID != own) break;
            // With a flipped (natural) wheel SDL reports the movement negated; multiplying by −1
            // turns it back, so one sign means one direction on every setup.
            const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            events.emplace_back(WheelEvent{event.wheel.preciseX * flip, event.wheel.preciseY * flip, WheelUnit::Lines});
            break;
        }
        case SDL_MOUSEMOTION:
            if (event.motion.windowID == own)
                events.emplace_back(PointerMove{static_cast<float>(event.motion.x) * scale,
                                                static_cast<float>(event.motion.y) * scale});
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (event.button.windowID != own) break;
            const int index = event.button.button == SDL_BUTTON_LEFT    ? 0
                              : event.button.button == SDL_BUTTON_RIGHT ? 1
                              : event.button.button == SDL_BUTTON_MIDDLE ? 2
                                                                         : -1;
            // Buttons other than these three are dropped before anything is queued, the pointer's
            // position included.
            if (index < 0) break;
            // The position goes in ahead of the button, so the press or release lands where it
            // happened even when no motion event came before it.
            events.emplace_back(PointerMove{static_cast<float>(event.button.x) * scale,
                                            static_cast<float>(event.button.y) * scale});
            events.emplace_back(PointerButton{static_cast<std::uint8_t>(index), event.type == SDL_MOUSEBUTTONDOWN});
            break;
        }
        default: break;
    }
}

bool SdlInput::closing() const {
    return std::any_of(input_.events.begin(), input_.events.end(),
                       [](const Event& e) { return std::holds_alternative<CloseRequest>(e); });
}

FrameInput SdlInput::take() {
    FrameInput out = std::move(input_);
    // A moved-from FrameInput keeps its plain values and leaves its vector unspecified, so it is
    // reset to start the next frame empty.
    input_ = {};
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    out.width = static_cast<float>(w);
    out.height = static_cast<float>(h);
    // Events and size are already in drawable pixels, and no display scale is asked for here, so
    // this stays at the value meaning "none given".
    out.native_scale = 1.0f;
    // Milliseconds since SDL started, as seconds: 1500 becomes 1.5. The 64-bit counter does not
    // wrap as the 32-bit one does after about 49 days.
    out.seconds = static_cast<double>(SDL_GetTicks64()) / 1000.0;
    out.mods = mods_of(static_cast<Uint16>(SDL_GetModState()));
    return out;
}

}  // namespace korvane::live::gui::kit
