#include "korvane_vst/view/window.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>

#include "korvane/live/hosted/hosted.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_base/numeric.hpp"
#include "korvane_vst/object.hpp"
#include "korvane_vst/told_of.hpp"
#include "korvane_vst/view/current.hpp"

// X11 last: its macros (None, Bool, Status, True) would clash with the headers above.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace korvane_vst::view {
namespace {

using namespace vst3;
namespace kit = korvane::live::gui::kit;

std::atomic<std::int64_t> g_windows{0};
std::atomic<std::int64_t> g_contexts{0};

constexpr TimerInterval TICK_MS = 15;
constexpr std::uint32_t HOST_MODE = 3;
// The design canvas in host mode: a size request keeps the view at its aspect.
constexpr float CANVAS_WIDTH = 1600.0f;
constexpr float HOST_CANVAS_HEIGHT = 938.0f;
constexpr auto LONGEST_WAIT = std::chrono::seconds(1);

// A scoped X error trap on one connection: errors of the calls made while it lives are noted
// instead of reaching the host's handler (or Xlib's, which ends the process). The handler is
// process-wide, so it is put back before the trap ends.
std::atomic<bool> g_trapped{false};

int note_error(::Display*, XErrorEvent*) {
    g_trapped.store(true);
    return 0;
}

class Trap {
public:
    explicit Trap(::Display* display) : display_(display) {
        XSync(display_, False);
        g_trapped.store(false);
        previous_ = XSetErrorHandler(note_error);
    }
    ~Trap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    // Whether an error came back so far.
    bool failed() {
        XSync(display_, False);
        return g_trapped.load();
    }
    Trap(const Trap&) = delete;
    Trap& operator=(const Trap&) = delete;

private:
    ::Display* display_;
    XErrorHandler previous_ = nullptr;
};

}  // namespace

// ---- the run loop's handlers ----

// The object the host's run loop calls: it may hold it past the window (until it unregisters it),
// so it reaches the window through a pointer the window clears when it goes.
class Pump final : public IEventHandler, public ITimerHandler, public Counted<Pump> {
public:
    static std::span<const Lookup<Pump>> lookup() noexcept {
        static const Lookup<Pump> rows[] = {
            {&iid_FUnknown, [](Pump& p) noexcept -> void* { return static_cast<IEventHandler*>(&p); }},
            {&iid_IEventHandler, [](Pump& p) noexcept -> void* { return static_cast<IEventHandler*>(&p); }},
            {&iid_ITimerHandler, [](Pump& p) noexcept -> void* { return static_cast<ITimerHandler*>(&p); }},
        };
        return rows;
    }
    tresult queryInterface(const TUID iid, void** obj) noexcept override { return query(iid, obj); }
    uint32 addRef() noexcept override { return add_ref(); }
    uint32 release() noexcept override { return drop(); }
    void onFDIsSet(FileDescriptor) noexcept override {
        if (window != nullptr) window->on_events();
    }
    void onTimer() noexcept override {
        if (window != nullptr) window->on_timer();
    }

    Pump() = default;
    Window* window = nullptr;

private:
    friend class Counted<Pump>;
    ~Pump() = default;
};

struct Window::X {
    ::Display* display = nullptr;
    ::Window window = 0;
    Colormap colormap = 0;
    GLXContext context = nullptr;
    IRunLoop* loop = nullptr;
    Pump* pump = nullptr;
    Atom xembed_info = 0;
};

// ---- the frame cell ----

void FrameCell::borrow() noexcept {
    if (borrowed_) korvane_base::fatal("the editor's frame was borrowed while borrowed");
    borrowed_ = true;
}

IPlugFrame* FrameCell::take() noexcept {
    borrow();
    IPlugFrame* frame = frame_;
    if (frame != nullptr) frame->addRef();
    borrowed_ = false;
    return frame;
}

void FrameCell::replace(IPlugFrame* frame) noexcept {
    if (frame != nullptr) frame->addRef();
    borrow();
    IPlugFrame* old = std::exchange(frame_, frame);
    borrowed_ = false;
    if (old != nullptr) old->release();
}

// ---- the window ----

// Marks the window as inside one of its callbacks: closing it meanwhile only dooms it.
class Window::Busy {
public:
    explicit Busy(Window& w) : w_(w) { ++w_.busy_; }
    ~Busy() { --w_.busy_; }

private:
    Window& w_;
};

Window::Window() : x_(std::make_unique<X>()) {}

std::int64_t open_windows() noexcept { return g_windows.load(); }
std::int64_t gl_contexts() noexcept { return g_contexts.load(); }

unsigned long Window::handle() const { return x_->window; }

Window* Window::open(std::shared_ptr<ViewShared> view, std::shared_ptr<KeptCell> kept, std::shared_ptr<Host> host,
                     unsigned long parent, IRunLoop* loop) {
    if (loop == nullptr || parent == 0) return nullptr;
    std::unique_ptr<Window, void (*)(Window*)> w(new Window(), [](Window* p) { delete p; });
    X& x = *w->x_;
    w->view_ = std::move(view);
    w->kept_ = std::move(kept);
    w->host_ = std::move(host);
    w->width_ = std::max(w->view_->width, 1);
    w->height_ = std::max(w->view_->height, 1);
    ++g_windows;

    x.display = XOpenDisplay(nullptr);
    if (x.display == nullptr) return nullptr;

    // RGBA8, double-buffered, no depth or stencil: the frame paints every pixel itself.
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_ALPHA_SIZE, 8,
                              GLX_DEPTH_SIZE, 0, GLX_STENCIL_SIZE, 0, GLX_DOUBLEBUFFER, True, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(x.display, DefaultScreen(x.display), attributes, &count);
    if (configs == nullptr || count == 0) {
        if (configs != nullptr) XFree(configs);
        return nullptr;
    }
    const GLXFBConfig config = configs[0];
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(x.display, config);
    if (visual == nullptr) return nullptr;

    {
        Trap trap(x.display);
        x.colormap = XCreateColormap(x.display, RootWindow(x.display, visual->screen), visual->visual, AllocNone);
        XSetWindowAttributes set{};
        set.colormap = x.colormap;
        set.border_pixel = 0;
        set.background_pixel = 0;
        set.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                         PointerMotionMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask;
        x.window = XCreateWindow(x.display, static_cast<::Window>(parent), 0, 0, static_cast<unsigned>(w->width_),
                                 static_cast<unsigned>(w->height_), 0, visual->depth, InputOutput, visual->visual,
                                 CWColormap | CWBorderPixel | CWBackPixel | CWEventMask, &set);
        XFree(visual);
        // A parent the host has destroyed already.
        if (trap.failed()) {
            x.window = 0;
            return nullptr;
        }
        // Embedded and mapped, as the XEmbed protocol states it to a host that reads it.
        x.xembed_info = XInternAtom(x.display, "_XEMBED_INFO", False);
        const long info[2] = {0, 1};
        XChangeProperty(x.display, x.window, x.xembed_info, x.xembed_info, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(info), 2);
        XStoreName(x.display, x.window, "Korvane");
    }

    x.context = glXCreateNewContext(x.display, config, GLX_RGBA_TYPE, nullptr, True);
    if (x.context == nullptr) return nullptr;
    ++g_contexts;

    {
        Current saved = Current::make(x.display, x.window, x.context);
        // A swap must never wait for the screen: the host's user-interface thread runs it.
        const char* extensions = glXQueryExtensionsString(x.display, DefaultScreen(x.display));
        const std::string_view listed = extensions != nullptr ? extensions : "";
        if (listed.find("GLX_EXT_swap_control") != std::string_view::npos) {
            using SwapEXT = void (*)(::Display*, GLXDrawable, int);
            if (auto f = reinterpret_cast<SwapEXT>(glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalEXT"))))
                f(x.display, x.window, 0);
        } else if (listed.find("GLX_MESA_swap_control") != std::string_view::npos) {
            using SwapMESA = int (*)(unsigned);
            if (auto f = reinterpret_cast<SwapMESA>(glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXSwapIntervalMESA"))))
                f(0);
        }
        w->toolkit_ = korvane::live::hosted::Hosted::prepare();
        w->toolkit_->attach_renderer();
    }

    w->reader_ = std::make_unique<Reader>(x.display, x.window);
    {
        Trap trap(x.display);
        XMapWindow(x.display, x.window);
        if (trap.failed()) return nullptr;
    }

    w->started_ = std::chrono::steady_clock::now();
    w->next_draw_ = w->started_;
    w->queue_.reserve(4);

    x.pump = new Pump();
    x.pump->window = w.get();
    loop->addRef();
    x.loop = loop;
    if (loop->registerEventHandler(x.pump, ConnectionNumber(x.display)) != kResultOk ||
        loop->registerTimer(x.pump, TICK_MS) != kResultOk)
        return nullptr;
    return w.release();
}

Window::~Window() {
    X& x = *x_;
    if (x.pump != nullptr) {
        x.pump->window = nullptr;
        if (x.loop != nullptr) {
            x.loop->unregisterTimer(x.pump);
            x.loop->unregisterEventHandler(x.pump);
        }
        x.pump->release();
    }
    if (x.loop != nullptr) x.loop->release();
    reader_.reset();
    if (x.display != nullptr) {
        {
            Trap trap(x.display);
            if (x.context != nullptr) {
                {
                    // The painter's GL objects go with the context current. A window the host
                    // destroyed already cannot be bound: then no context is current while the
                    // painter goes (its calls do nothing, and never touch the host's context),
                    // and the context takes its objects along.
                    Current saved = gone_ ? Current::make(x.display, None, nullptr)
                                          : Current::make(x.display, x.window, x.context);
                    toolkit_.reset();
                }
                glXDestroyContext(x.display, x.context);
                --g_contexts;
            }
            toolkit_.reset();
            if (x.window != 0 && !gone_) XDestroyWindow(x.display, x.window);
            if (x.colormap != 0) XFreeColormap(x.display, x.colormap);
        }
        XCloseDisplay(x.display);
    }
    --g_windows;
}

void Window::close(Window* window) noexcept {
    if (window == nullptr) return;
    if (window->busy_ > 0) {
        window->doomed_ = true;
        return;
    }
    delete window;
}

void Window::resize(std::int32_t width, std::int32_t height) noexcept {
    if (gone_) return;
    Trap trap(x_->display);
    XResizeWindow(x_->display, x_->window, static_cast<unsigned>(std::max(width, 1)),
                  static_cast<unsigned>(std::max(height, 1)));
}

void Window::events() {
    ::Display* d = x_->display;
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (XFilterEvent(&event, None)) continue;
        if (event.xany.window != x_->window) continue;
        switch (event.type) {
            case ConfigureNotify:
                width_ = std::max(event.xconfigure.width, 1);
                height_ = std::max(event.xconfigure.height, 1);
                next_draw_ = std::chrono::steady_clock::now();
                break;
            case Expose:
                if (event.xexpose.count == 0 && !gone_) draw();
                break;
            case DestroyNotify: gone_ = true; break;
            default:
                if (reader_->read(event, queue_) && !gone_) {
                    // A press takes the keyboard: the host's window has it otherwise.
                    Trap trap(d);
                    XSetInputFocus(d, x_->window, RevertToParent, CurrentTime);
                }
                break;
        }
        if (doomed_) return;
    }
}

void Window::on_events() noexcept {
    {
        Busy busy(*this);
        try {
            events();
        } catch (...) {
        }
    }
    if (doomed_ && busy_ == 0) delete this;
}

void Window::on_timer() noexcept {
    {
        Busy busy(*this);
        try {
            events();
            if (!doomed_ && resize_wanted_) {
                resize_wanted_ = false;
                size_request();
            }
            if (!doomed_ && !gone_ && (!queue_.empty() || std::chrono::steady_clock::now() >= next_draw_)) draw();
        } catch (...) {
        }
    }
    if (doomed_ && busy_ == 0) delete this;
}

void Window::size_request() {
    {
        std::lock_guard guard(kept_->lock);
        if (!kept_->kept) return;
    }
    const std::int32_t width = view_->width;
    const float height = std::round(static_cast<float>(width) * HOST_CANVAS_HEIGHT / CANVAS_WIDTH);
    ViewRect rect{0, 0, width, korvane_base::saturating_cast<std::int32_t>(height)};
    IPlugFrame* frame = view_->frame.take();
    if (frame == nullptr) return;
    if (view_->own != nullptr) frame->resizeView(view_->own, &rect);
    frame->release();
}

void Window::draw() {
    Busy busy(*this);
    ::Display* d = x_->display;
    const auto now = std::chrono::steady_clock::now();
    std::vector<In> records = std::move(queue_);
    queue_.clear();
    queue_.reserve(4);

    bool edited = false;
    std::optional<std::uint8_t> sliders;
    std::chrono::milliseconds wish{200};
    {
        Trap trap(d);
        Current saved = Current::make(d, x_->window, x_->context);
        glDisable(GL_SCISSOR_TEST);
        glViewport(0, 0, width_, height_);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        {
            std::lock_guard guard(kept_->lock);
            if (kept_->kept) {
                Kept& kept = *kept_->kept;
                kit::FrameInput input;
                input.mods = reader_->mods();
                input.events = kit_events(records, input.mods);
                input.width = static_cast<float>(width_);
                input.height = static_cast<float>(height_);
                input.native_scale = 1.0f;
                input.seconds = std::max(0.0, std::chrono::duration<double>(now - started_).count());
                korvane::live::gui::Gui& gui = kept.app.gui();
                // The window's toolkit goes back to the window however the frame ends.
                struct Lent {
                    korvane::live::gui::Gui& gui;
                    std::unique_ptr<kit::Toolkit>& toolkit;
                    ~Lent() { toolkit = gui.lend_toolkit(nullptr); }
                };
                (void)gui.lend_toolkit(std::move(toolkit_));
                Lent lent{gui, toolkit_};
                const kit::FrameOutput out = gui.update(input);
                wish = out.repaint_after;
                const std::uint64_t hash = told_of(kept.app.piano());
                if (hash != kept.hash) edited = true;
                kept.hash = hash;
                sliders = kept.app.app().sliders;
            }
        }
        glDisable(GL_SCISSOR_TEST);
        glXSwapBuffers(d, x_->window);
        // A notice on the status line starts its time once the frame showing it is on the screen.
        std::lock_guard guard(kept_->lock);
        if (kept_->kept) kept_->kept->app.gui().presented();
    }

    if (sliders && *sliders != last_sliders_) {
        // The first frame only notes the view; a change asks the host for the height that keeps
        // the canvas whole, at the next tick (never inside a frame).
        if (last_sliders_ != 0) resize_wanted_ = true;
        last_sliders_ = *sliders;
    }
    if (edited) tell_edit(*host_);
    next_draw_ = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(wish, LONGEST_WAIT);
}

}  // namespace korvane_vst::view
