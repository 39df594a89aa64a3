#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "korvane/live/app.hpp"
#include "platform/window/window.hpp"

// The desktop program's window around its application: the window's place and look, and the
// loop that runs it. Built into `korvane_gui`, the only library that links the window system and
// the toolkit, so that the App's library, the tool and the plug-in's core stay free of them.
// Main thread only.
namespace korvane::live::gui {

// When the next frame is due without input, or that the window should close.
struct Next {
    bool close = false;
    std::chrono::milliseconds repaint{200};
};

// What lives in the window: made once the window exists, it owns the application from then on,
// sees the window system's events in their order and draws one frame at a time.
class WindowApp {
public:
    virtual ~WindowApp() = default;
    // One event of the window system, before the frame it belongs to.
    virtual void event(const SDL_Event& event) = 0;
    // One frame: ticks the application and draws into the window's back buffer (the loop swaps).
    virtual Next frame(platform::window::Window& window) = 0;
    // The frame just drawn is on the screen (the loop swapped the buffers).
    virtual void presented() {}
    // The window system's connection is gone: the application ends as at a close (a take being
    // recorded is saved, the player stops), and nothing is drawn.
    virtual void end_unseen() = 0;
};

// Makes the window's content around the application, given the window it lives in.
using Create = std::function<std::unique_ptr<WindowApp>(platform::window::Window& window, std::unique_ptr<App> app)>;

// Repaint times: a still window is redrawn five times a second (the clock, the meters at rest);
// one where something moves, about thirty times. KORVANE_TEST_NO_REDRAW=1 keeps every window at
// the slow rate, so tests under a loaded machine are not starved.
inline constexpr std::chrono::milliseconds IDLE_REPAINT{200};
inline constexpr std::chrono::milliseconds MOVING_REPAINT{33};
std::chrono::milliseconds repaint_after(bool idle);

// Whether nothing moves in the application: no voice sounding, no recording, no output level
// above 0.0001, no file playing, no engine build or rebuild due, no render and no video running.
bool idle(const App& app);

// The window record: the product's name and icon, the size and position that fit the primary
// screen's usable area. Needs the running video to ask the screen.
platform::window::Record window_record(const platform::window::Video& video);

// The content used until the window's toolkit draws the application: ticks it each frame,
// clears the window and closes on the application's quit flag.
std::unique_ptr<WindowApp> plain(platform::window::Window& window, std::unique_ptr<App> app);
// The desktop program's content: the main window (`Gui`) drawn through the toolkit.
std::unique_ptr<WindowApp> main_window(platform::window::Window& window, std::unique_ptr<App> app);

// Opens the window, makes its content with `create` (which takes the application) and runs the
// loop until the window is closed or the content asks to close; the application is released
// before this returns. Errors: "the window: {}" with the window system's description.
std::expected<void, std::string> run(std::unique_ptr<App> app, const Create& create);
// The same with the desktop program's own content, the main window.
std::expected<void, std::string> run(std::unique_ptr<App> app);

}  // namespace korvane::live::gui
