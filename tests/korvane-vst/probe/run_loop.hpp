#pragma once
// A host's side of an editor on Linux, small enough for tests and the probe: an X11 window of its
// own to be the parent, and a plug frame that offers the run loop (a `poll` over the registered
// descriptors, and timers). Every resizeView is noted (and, with a callback, printed); a host GL
// context can be made current so that a test sees whether the editor gives the binding back.
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "korvane_vst/vst3/interfaces.hpp"

#include <GL/glx.h>
#include <X11/Xlib.h>

namespace probe {

namespace lv = korvane_vst::vst3;

class Frame final : public lv::IPlugFrame, public lv::IRunLoop {
public:
    using Clock = std::chrono::steady_clock;

    lv::tresult queryInterface(const lv::TUID iid, void** obj) noexcept override {
        if (lv::iid_FUnknown.matches(iid) || lv::iid_IPlugFrame.matches(iid)) {
            *obj = static_cast<lv::IPlugFrame*>(this);
        } else if (lv::iid_IRunLoop.matches(iid) && offer_loop) {
            *obj = static_cast<lv::IRunLoop*>(this);
        } else {
            return lv::kNoInterface;
        }
        ++refs;
        return lv::kResultOk;
    }
    lv::uint32 addRef() noexcept override { return static_cast<lv::uint32>(++refs); }
    lv::uint32 release() noexcept override { return static_cast<lv::uint32>(--refs); }

    lv::tresult resizeView(lv::IPlugView* view, lv::ViewRect* rect) noexcept override {
        resizes.push_back(*rect);
        if (on_resize) on_resize(*rect);
        if (accept_resize && view != nullptr) view->onSize(rect);
        return accept_resize ? lv::kResultOk : lv::kResultFalse;
    }

    lv::tresult registerEventHandler(lv::IEventHandler* handler, lv::FileDescriptor fd) noexcept override {
        if (handler == nullptr) return lv::kInvalidArgument;
        handler->addRef();
        fds.emplace_back(handler, fd);
        return lv::kResultOk;
    }
    lv::tresult unregisterEventHandler(lv::IEventHandler* handler) noexcept override {
        auto it = std::find_if(fds.begin(), fds.end(), [&](const auto& e) { return e.first == handler; });
        if (it == fds.end()) return lv::kInvalidArgument;
        it->first = nullptr;  // removed from a callback: the pass skips it
        handler->release();
        return lv::kResultOk;
    }
    lv::tresult registerTimer(lv::ITimerHandler* handler, lv::TimerInterval ms) noexcept override {
        if (handler == nullptr) return lv::kInvalidArgument;
        handler->addRef();
        timers.push_back({handler, std::chrono::milliseconds(ms), Clock::now() + std::chrono::milliseconds(ms)});
        return lv::kResultOk;
    }
    lv::tresult unregisterTimer(lv::ITimerHandler* handler) noexcept override {
        auto it = std::find_if(timers.begin(), timers.end(), [&](const auto& t) { return t.handler == handler; });
        if (it == timers.end()) return lv::kInvalidArgument;
        it->handler = nullptr;
        handler->release();
        return lv::kResultOk;
    }

    // Runs the loop until `until`; `after_call` runs after every callback.
    void run_until(Clock::time_point until, const std::function<void()>& after_call = {}) {
        while (true) {
            tidy();
            const auto now = Clock::now();
            if (now >= until) return;
            auto wake = until;
            for (const auto& t : timers) wake = std::min(wake, t.due);
            std::vector<pollfd> polled;
            for (const auto& [h, fd] : fds) polled.push_back({fd, POLLIN, 0});
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count();
            ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait, 0)));
            const auto handlers = fds;
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if ((polled[i].revents & POLLIN) == 0) continue;
                if (!still_registered(handlers[i].first)) continue;
                handlers[i].first->onFDIsSet(handlers[i].second);
                if (after_call) after_call();
            }
            const auto then = Clock::now();
            for (std::size_t i = 0; i < timers.size(); ++i) {
                if (timers[i].handler == nullptr || timers[i].due > then) continue;
                timers[i].due = then + timers[i].every;
                timers[i].handler->onTimer();
                if (after_call) after_call();
            }
        }
    }
    void run_for(std::chrono::milliseconds span, const std::function<void()>& after_call = {}) {
        run_until(Clock::now() + span, after_call);
    }

    std::size_t registered() const {
        return static_cast<std::size_t>(std::count_if(fds.begin(), fds.end(), [](auto& e) { return e.first; }) +
                                        std::count_if(timers.begin(), timers.end(), [](auto& t) { return t.handler; }));
    }

    struct Timer {
        lv::ITimerHandler* handler;
        std::chrono::milliseconds every;
        Clock::time_point due;
    };
    std::vector<std::pair<lv::IEventHandler*, int>> fds;
    std::vector<Timer> timers;
    std::vector<lv::ViewRect> resizes;
    std::function<void(const lv::ViewRect&)> on_resize;
    bool offer_loop = true;
    bool accept_resize = true;
    int refs = 1;

private:
    bool still_registered(lv::IEventHandler* h) const {
        return h != nullptr && std::any_of(fds.begin(), fds.end(), [&](auto& e) { return e.first == h; });
    }
    void tidy() {
        std::erase_if(fds, [](const auto& e) { return e.first == nullptr; });
        std::erase_if(timers, [](const auto& t) { return t.handler == nullptr; });
    }
};

// The host's own window, on the host's own connection, and a GL context of the host's that can
// be made current on it (a host that draws with OpenGL on its user-interface thread).
class HostWindow {
public:
    HostWindow(int width, int height) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) return;
        // A GL visual, so that the host's own context can be bound to its window.
        int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, None};
        visual = glXChooseVisual(display, DefaultScreen(display), attributes);
        XSetWindowAttributes set{};
        set.background_pixel = 0;
        set.border_pixel = 0;
        unsigned long mask = CWBackPixel | CWBorderPixel;
        Visual* v = CopyFromParent;
        int depth = CopyFromParent;
        if (visual != nullptr) {
            set.colormap = XCreateColormap(display, DefaultRootWindow(display), visual->visual, AllocNone);
            mask |= CWColormap;
            v = visual->visual;
            depth = visual->depth;
        }
        window = XCreateWindow(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, depth, InputOutput, v, mask, &set);
        XMapWindow(display, window);
        XSync(display, False);
    }
    ~HostWindow() {
        if (display == nullptr) return;
        if (context != nullptr) {
            glXMakeCurrent(display, None, nullptr);
            glXDestroyContext(display, context);
        }
        XDestroyWindow(display, window);
        if (visual != nullptr) XFree(visual);
        XCloseDisplay(display);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Makes a context of the host's current on its window; false when there is no GL.
    bool bind_own_context() {
        if (visual == nullptr) return false;
        context = glXCreateContext(display, visual, nullptr, True);
        return context != nullptr && glXMakeCurrent(display, window, context);
    }

    Display* display = nullptr;
    ::Window window = 0;
    XVisualInfo* visual = nullptr;
    GLXContext context = nullptr;
};

}  // namespace probe
