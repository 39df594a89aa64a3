#include "platform/window/window.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <atomic>

#include <SDL.h>
#include <SDL_opengl.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace platform::window {
namespace {

std::string sdl_error() {
    const char* text = SDL_GetError();
    return text && *text ? text : "the window system gave no reason";
}

// A window destroyed from outside (`xdotool windowclose`, a crashed window manager) is gone
// before SDL knows: its next request on it fails, and Xlib's default answer to a failed request
// ends the process. Failures that name our own window are taken as its close instead; any other
// goes to the handler that was there before.
std::atomic<unsigned long> own_window{0};
std::atomic<bool> window_gone{false};
XErrorHandler previous_handler = nullptr;

// Once the window is gone, SDL's own bookkeeping of it (coordinates, focus) may fail too, on
// requests that name no window at all: those are taken as part of the same end.
int on_x_error(Display* display, XErrorEvent* error) {
    const unsigned long own = own_window.load();
    if (own != 0 && error->resourceid == own) {
        window_gone = true;
        return 0;
    }
    if (own != 0 && (window_gone.load() || error->resourceid == 0)) return 0;
    return previous_handler ? previous_handler(display, error) : 0;
}

// What the program does when its connection to the window system is lost, set by the loop.
std::function<void()> connection_lost;

// Xlib's own I/O error handler ends the process with status 1 at once; this one only says what
// happened, so that Xlib goes on to the exit handler below.
int on_io_error(Display*) {
    std::fputs("The connection to the window system was lost; ending without the window.\n", stderr);
    return 0;
}

// Called by Xlib after the I/O error handler, in place of its default, `exit(1)`.
void on_io_error_exit(Display*, void*) {
    window_gone = true;
    if (connection_lost) {
        auto lost = std::exchange(connection_lost, nullptr);
        lost();
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

struct X11Window {
    Display* display = nullptr;
    unsigned long window = 0;
};

X11Window x11_window_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return {};
    return {info.info.x11.display, info.info.x11.window};
}

}  // namespace

std::expected<Video, std::string> Video::start() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return std::unexpected(sdl_error());
    Video video;
    video.running_ = true;
    // SDL installs its own handler when its video starts; ours goes over it.
    if (std::string_view(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "") == "x11")
        previous_handler = XSetErrorHandler(on_x_error);
    // The window system's raw events, to see our window destroyed.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    return video;
}

Video::Video(Video&& other) noexcept : running_(std::exchange(other.running_, false)) {}

Video::~Video() {
    if (!running_) return;
    // SDL's shutdown puts Xlib's default handler back before it closes its connections, and a
    // request still queued on one for a window destroyed from outside then ends the process. So
    // that video is left for the process's end to close.
    if (!window_gone) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (previous_handler) {
        (void)XSetErrorHandler(previous_handler);
        previous_handler = nullptr;
    }
    own_window = 0;
    window_gone = false;
}

std::expected<std::unique_ptr<Window>, std::string> Window::open(const Video&, const Record& record) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
    // Preferred, not required: left unset, SDL takes an accelerated context where there is one
    // and Mesa's software one where there is not.
    const int x = record.position ? (*record.position)[0] : int(SDL_WINDOWPOS_UNDEFINED);
    const int y = record.position ? (*record.position)[1] : int(SDL_WINDOWPOS_UNDEFINED);
    const int width = std::max(record.width, 1);
    const int height = std::max(record.height, 1);
    std::unique_ptr<Window> window(new Window());
    window->window_ = SDL_CreateWindow(record.title.c_str(), x, y, width, height,
                                       SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window->window_) return std::unexpected(sdl_error());
    window->id_ = SDL_GetWindowID(window->window_);
    const X11Window x11 = x11_window_of(window->window_);
    window->display_ = x11.display;
    own_window = x11.window;
    if (x11.display) {
        (void)XSetIOErrorHandler(on_io_error);
        XSetIOErrorExitHandler(x11.display, on_io_error_exit, nullptr);
    }
    window_gone = false;
    if (record.icon && record.icon->width > 0 && record.icon->height > 0 &&
        record.icon->pixels.size() == std::size_t(record.icon->width) * record.icon->height * 4) {
        // SDL copies the pixels into the window system's icon; the surface only borrows them.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint8_t*>(record.icon->pixels.data()), int(record.icon->width), int(record.icon->height), 32,
            int(record.icon->width) * 4, SDL_PIXELFORMAT_RGBA32);
        if (surface) {
            SDL_SetWindowIcon(window->window_, surface);
            SDL_FreeSurface(surface);
        }
    }
    window->context_ = SDL_GL_CreateContext(window->window_);
    if (!window->context_) return std::unexpected(sdl_error());
    if (SDL_GL_MakeCurrent(window->window_, window->context_) != 0) return std::unexpected(sdl_error());
    // A screen that refuses vsync still shows every frame; the frame pacing then rests on the
    // program's own waits.
    (void)SDL_GL_SetSwapInterval(record.vsync ? 1 : 0);
    return window;
}

Window::~Window() {
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
}

void Window::pump(const std::function<void(const SDL_Event&)>& on_event) {
    SDL_Event event;
    while (SDL_PollEvent(&event) == 1) {
        if (event.type == SDL_QUIT) close_requested_ = true;
        if (event.type == SDL_WINDOWEVENT && event.window.windowID == id_ && event.window.event == SDL_WINDOWEVENT_CLOSE)
            close_requested_ = true;
        if (event.type == SDL_SYSWMEVENT && event.syswm.msg->subsystem == SDL_SYSWM_X11) {
            const XEvent& x = event.syswm.msg->msg.x11.event;
            if (x.type == DestroyNotify && x.xdestroywindow.window == own_window.load()) window_gone = true;
        }
        if (on_event) on_event(event);
    }
    if (window_gone) close_requested_ = true;
}

void Window::on_connection_lost(std::function<void()> on_lost) { connection_lost = std::move(on_lost); }

bool Window::gone() {
    if (window_gone) return true;
    // One round trip: a window destroyed from outside fails it, and the error handler notes it.
    if (display_ != nullptr) {
        XWindowAttributes attributes;
        (void)XGetWindowAttributes(static_cast<Display*>(display_), own_window.load(), &attributes);
    }
    if (window_gone) close_requested_ = true;
    return window_gone;
}

void Window::wait(std::chrono::milliseconds timeout) {
    const auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, 60'000);
    (void)SDL_WaitEventTimeout(nullptr, int(ms));
}

std::array<int, 2> Window::pixel_size() const {
    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    return {width, height};
}

void Window::clear(float red, float green, float blue) {
    const auto [width, height] = pixel_size();
    glViewport(0, 0, width, height);
    glClearColor(red, green, blue, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void Window::swap() { SDL_GL_SwapWindow(window_); }

picture::Rgba Window::read_pixels() const {
    const auto [width, height] = pixel_size();
    picture::Rgba out;
    if (width <= 0 || height <= 0) return out;
    out.width = std::uint32_t(width);
    out.height = std::uint32_t(height);
    out.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.pixels.data());
    // OpenGL counts rows from the bottom.
    const std::size_t row = std::size_t(width) * 4;
    std::vector<std::uint8_t> line(row);
    for (std::size_t top = 0, bottom = std::size_t(height) - 1; top < bottom; ++top, --bottom) {
        std::memcpy(line.data(), out.pixels.data() + top * row, row);
        std::memcpy(out.pixels.data() + top * row, out.pixels.data() + bottom * row, row);
        std::memcpy(out.pixels.data() + bottom * row, line.data(), row);
    }
    return out;
}

}  // namespace platform::window
