#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/picture/image.hpp"

struct SDL_Window;
union SDL_Event;

// The desktop program's window: one SDL window with an OpenGL 3 context, and nothing drawn by
// itself. What the program draws (and the toolkit it draws with) sits above this; here are only
// the window system's parts: opening with the program's record, the events in their order, a
// wait that a frame's repaint time ends, the swap, and the pixels read back so that tests under
// Xvfb can look at what was shown. Built into `platform_window`, apart from `platform`, so that
// only the desktop program links SDL's video and OpenGL.
//
// Everything here runs on the one thread that opened the video (the main thread); a window lives
// inside a `Video`. Opening allocates; the per-frame calls do not, but for the pixels read back.
namespace platform::window {

// SDL's video subsystem, started for as long as this lives. The screen can be asked about (the
// usable area, in the desktop's own screen layer) only while a Video lives.
class Video {
public:
    // Starts the video, or gives SDL's description of why it could not.
    static std::expected<Video, std::string> start();
    Video(Video&& other) noexcept;
    Video& operator=(Video&&) = delete;
    ~Video();

private:
    Video() = default;
    bool running_ = false;
};

// The window as the program asks for it; the rest is fixed: OpenGL 3 with a double buffer,
// hardware acceleration preferred but not required, no depth or stencil buffer, no
// multisampling, resizable without limits, nothing kept between runs.
struct Record {
    std::string title;
    int width = 1600;  // inner size in points
    int height = 992;
    std::optional<std::array<int, 2>> position{};  // outer position; none leaves it to the window system
    std::optional<picture::Rgba> icon{};         // none keeps the window system's own
    bool vsync = true;
};

class Window {
public:
    // Opens the window and makes its OpenGL context current. A failure is the window system's
    // own description.
    static std::expected<std::unique_ptr<Window>, std::string> open(const Video& video, const Record& record);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    // Hands every waiting event to `on_event` in the order it came, and notes a close request
    // (the window's close button, the window manager's close, or the end of the session).
    void pump(const std::function<void(const SDL_Event&)>& on_event);
    // Waits until an event is waiting or `timeout` has passed; the event stays waiting.
    void wait(std::chrono::milliseconds timeout);
    bool close_requested() const noexcept { return close_requested_; }
    // Whether the window was destroyed from outside (`xdotool windowclose`, a window manager that
    // crashed, the end of the session): asks the window system, one round trip. Drawing into a
    // window that is gone can bring the GL driver down, so the loop asks before it draws and
    // before it shows a frame.
    bool gone();
    // What to do when the connection to the window system is cut from outside (`xkill`, a
    // server that went away): Xlib meets the loss inside whatever call it was making, and from
    // there nothing of the window can be used again. `on_lost` runs there, on that thread, and
    // must draw nothing; the process then ends with status 0, without SDL's own cleanup, which
    // would talk to the lost connection. An empty function leaves only the end.
    void on_connection_lost(std::function<void()> on_lost);

    // The drawable's size in pixels (larger than the points on a scaled screen).
    std::array<int, 2> pixel_size() const;
    // Clears the whole drawable to a colour (components 0 to 1).
    void clear(float red, float green, float blue);
    // Shows what was drawn: with vsync, paced by the screen.
    void swap();
    // The drawable's pixels as the last frame left them in the back buffer, rows from the top.
    // Call after drawing and before `swap`.
    picture::Rgba read_pixels() const;

    // For the toolkit's back ends.
    SDL_Window* sdl_window() const noexcept { return window_; }
    void* gl_context() const noexcept { return context_; }

private:
    Window() = default;
    SDL_Window* window_ = nullptr;
    void* context_ = nullptr;
    void* display_ = nullptr;  // the X connection, when the video runs on X11
    std::uint32_t id_ = 0;
    bool close_requested_ = false;
};

}  // namespace platform::window
