#pragma once
// The editor's X11 child window under the host's window: its own display connection, a GLX
// context, the run-loop handlers that drive it (the connection's descriptor and a 15 ms timer)
// and the frame that draws the hosted main window into it.
//
// Threads: everything runs on the host's user-interface thread, inside the view's operations and
// the host's run-loop callbacks. The window never installs a process-wide X setting: calls that
// may meet a window the host has destroyed run under a scoped error trap. A frame allocates (the
// toolkit's buffers, the sound text) and holds the kept record's lock while the main window runs.
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane_vst/host.hpp"
#include "korvane_vst/kept.hpp"
#include "korvane_vst/view/in.hpp"
#include "korvane_vst/vst3/interfaces.hpp"

namespace korvane_vst::view {

// The host's frame, kept by the view with one reference. Borrowed only for the moment of reading
// or replacing it; a borrow inside a borrow is a programming error.
class FrameCell {
public:
    // The frame with one more reference for the caller, or null.
    vst3::IPlugFrame* take() noexcept;
    // Puts `frame` in (adding a reference) and releases the one it replaces.
    void replace(vst3::IPlugFrame* frame) noexcept;

private:
    void borrow() noexcept;
    vst3::IPlugFrame* frame_ = nullptr;
    bool borrowed_ = false;
};

// What the view shares with its window: its size, its frame and its own interface (null once the
// view is gone, so that a late size request asks nothing).
struct ViewShared {
    std::int32_t width = 1200;
    std::int32_t height = 704;
    FrameCell frame;
    vst3::IPlugView* own = nullptr;
};

class Window {
public:
    // Opens the window under `parent` at the view's size and hands it to `loop`; null when any
    // step fails (everything made so far is undone).
    static Window* open(std::shared_ptr<ViewShared> view, std::shared_ptr<KeptCell> kept, std::shared_ptr<Host> host,
                        unsigned long parent, vst3::IRunLoop* loop);

    // Destroys the window now, or, inside one of its own callbacks (the host may remove the
    // view from inside the edit notification or a size request), as soon as that returns.
    static void close(Window* window) noexcept;

    // The view's new size (`onSize`); the window follows at once.
    void resize(std::int32_t width, std::int32_t height) noexcept;

    // Run-loop entries: the display connection has data; the 15 ms tick.
    void on_events() noexcept;
    void on_timer() noexcept;

    // One frame (also run by exposure): the queued input to the toolkit, the main window, the
    // edit notification, the next draw time, the picture.
    void draw();

    unsigned long handle() const;

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

private:
    struct X;
    class Busy;
    Window();
    ~Window();
    void events();
    void size_request();

    std::unique_ptr<X> x_;
    std::shared_ptr<ViewShared> view_;
    std::shared_ptr<KeptCell> kept_;
    std::shared_ptr<Host> host_;
    std::unique_ptr<korvane::live::gui::kit::Toolkit> toolkit_;
    std::unique_ptr<Reader> reader_;
    std::vector<In> queue_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point next_draw_;
    std::int32_t width_ = 1;
    std::int32_t height_ = 1;
    std::uint8_t last_sliders_ = 0;
    bool resize_wanted_ = false;
    bool gone_ = false;
    int busy_ = 0;
    bool doomed_ = false;
};

// Editor windows open now and GL contexts they hold, for tests that check what a closed or
// released editor leaves behind.
std::int64_t open_windows() noexcept;
std::int64_t gl_contexts() noexcept;

}  // namespace korvane_vst::view
