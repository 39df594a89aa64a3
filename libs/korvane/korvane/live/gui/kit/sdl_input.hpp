#pragma once
#include "korvane/live/gui/kit/frame_io.hpp"

union SDL_Event;
struct SDL_Window;

// The desktop window's events as the toolkit layer takes them: SDL's events of one frame
// collected in their order, then handed over as a FrameInput. SDL gives the wheel no unit, so its
// movement counts in lines; Ctrl+V and Shift+Insert also become a paste of the clipboard's text.
// Main thread (SDL's event thread); collecting allocates.
namespace korvane::live::gui::kit {

class SdlInput {
public:
    explicit SdlInput(SDL_Window* window) : window_(window) {}

    // One event of the window; those of other windows and those the frame has no use for are
    // left out.
    void add(const SDL_Event& event);
    // Whether a close request came since the last `take`.
    bool closing() const;
    // The frame's input: the events collected (then cleared), the drawable's size in pixels, the
    // modifiers held now and the time.
    FrameInput take();

private:
    SDL_Window* window_;
    FrameInput input_;
};

}  // namespace korvane::live::gui::kit
