// The editor's window in a real X server (Xvfb, Mesa's software GL), driven by a run loop as a
// host drives it: opening and closing, what it paints, the host's GL binding after each
// callback, edits told to the host exactly once, the size request, a host that removes the view
// inside an edit, and the input records made of X events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "instrument_fixture.hpp"
#include "korvane/live/status_hold.hpp"
#include "korvane_vst/view/in.hpp"
#include "korvane_vst/view/view.hpp"
#include "korvane_vst/view/window.hpp"
#include "stream_fakes.hpp"

#include <nlohmann/json.hpp>

#include "probe/run_loop.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace v = korvane_vst::vst3;
namespace view = korvane_vst::view;
using korvane_vst::testing::Instrument;
using namespace std::chrono_literals;

namespace {

// Logs edits; can run something inside performEdit, as a host that reacts to an edit would.
class Handler final : public v::IComponentHandler, public v::IComponentHandler2 {
public:
    std::vector<std::string> calls;
    std::function<void()> in_perform;

    v::tresult queryInterface(const v::TUID iid, void** obj) noexcept override {
        if (v::iid_FUnknown.matches(iid) || v::iid_IComponentHandler.matches(iid))
            *obj = static_cast<v::IComponentHandler*>(this);
        else if (v::iid_IComponentHandler2.matches(iid))
            *obj = static_cast<v::IComponentHandler2*>(this);
        else
            return v::kNoInterface;
        return v::kResultOk;
    }
    v::uint32 addRef() noexcept override { return 2; }
    v::uint32 release() noexcept override { return 1; }
    v::tresult beginEdit(v::ParamID id) noexcept override { return log("beginEdit " + std::to_string(id)); }
    v::tresult performEdit(v::ParamID id, v::ParamValue value) noexcept override {
        log("performEdit " + std::to_string(id) + " " + std::to_string(value));
        if (in_perform) in_perform();
        return v::kResultOk;
    }
    v::tresult endEdit(v::ParamID id) noexcept override { return log("endEdit " + std::to_string(id)); }
    v::tresult restartComponent(v::int32) noexcept override { return log("restartComponent"); }
    v::tresult setDirty(v::TBool state) noexcept override { return log("setDirty " + std::to_string(state)); }
    v::tresult requestOpenEditor(v::FIDString) noexcept override { return v::kResultOk; }
    v::tresult startGroupEdit() noexcept override { return v::kResultOk; }
    v::tresult finishGroupEdit() noexcept override { return v::kResultOk; }

private:
    v::tresult log(std::string call) {
        calls.push_back(std::move(call));
        return v::kResultOk;
    }
};

// Runs the host's loop for `span` and at least `calls` callbacks (30 ticks are over 400 ms, two
// idle frames) while anything is registered: a sanitizer's build draws slower than the clock runs.
void run(probe::Frame& frame, std::chrono::milliseconds span, int calls = 30) {
    int seen = 0;
    const auto until = probe::Frame::Clock::now() + span;
    while ((seen < calls && frame.registered() > 0) || probe::Frame::Clock::now() < until)
        frame.run_for(20ms, [&] { ++seen; });
}

const std::vector<std::string> FIRST_EDIT{"setDirty 1", "beginEdit 3", "performEdit 3 1.000000", "endEdit 3"};
const std::vector<std::string> SECOND_EDIT{"setDirty 1", "beginEdit 3", "performEdit 3 0.000000", "endEdit 3"};

// An instrument, the host's window and frame, and the editor's view set up as a host does.
struct Editor : ::testing::Test {
    Instrument instrument;
    probe::HostWindow host{1400, 900};
    probe::Frame frame;
    Handler handler;
    v::IPlugView* view = nullptr;

    void SetUp() override {
        ASSERT_NE(host.display, nullptr) << "no X display";
        instrument->setComponentHandler(&handler);
        view = instrument->createView("editor");
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->setFrame(&frame), v::kResultOk);
    }
    void TearDown() override {
        if (view != nullptr) {
            view->removed();
            view->setFrame(nullptr);
            view->release();
        }
        instrument->setComponentHandler(nullptr);
    }
    v::tresult attach() { return view->attached(reinterpret_cast<void*>(host.window), "X11EmbedWindowID"); }
    view::Window* window() { return static_cast<view::View*>(view)->window(); }

    // Runs `change` on the hosted application under the plug-in's lock.
    void change(const std::function<void(korvane::live::App&)>& f) {
        std::lock_guard guard(instrument->kept()->lock);
        f(instrument->kept()->kept->app.app());
    }

    // The child window's pixels as 0xRRGGBB, read through the host's connection.
    std::vector<std::uint32_t> pixels() {
        XWindowAttributes a{};
        XGetWindowAttributes(host.display, window()->handle(), &a);
        XImage* image = XGetImage(host.display, window()->handle(), 0, 0, static_cast<unsigned>(a.width),
                                  static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
        std::vector<std::uint32_t> out;
        if (image == nullptr) return out;
        for (int y = 0; y < a.height; y += 4)
            for (int x = 0; x < a.width; x += 4) out.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
        XDestroyImage(image);
        return out;
    }
};

TEST_F(Editor, OpensDrawsTheMainWindowAndGivesTheHostsBindingBackAfterEveryCallback) {
    ASSERT_TRUE(host.bind_own_context());
    const auto windows = view::open_windows();
    ASSERT_EQ(attach(), v::kResultOk);
    EXPECT_EQ(glXGetCurrentContext(), host.context) << "attached";
    EXPECT_EQ(view::open_windows(), windows + 1);
    EXPECT_EQ(frame.registered(), 2u) << "the connection and the tick";
    view::Window* first = window();
    // A second attach without removed keeps the first window.
    EXPECT_EQ(attach(), v::kResultFalse);
    EXPECT_EQ(window(), first);

    // At least a second and forty callbacks (a sanitizer's build draws slowly).
    int callbacks = 0, foreign = 0;
    const auto until = probe::Frame::Clock::now() + 1s;
    while ((callbacks < 40 && frame.registered() > 0) || probe::Frame::Clock::now() < until) {
        frame.run_for(50ms, [&] {
            ++callbacks;
            if (glXGetCurrentContext() != host.context || glXGetCurrentDrawable() != host.window) ++foreign;
        });
    }
    EXPECT_EQ(foreign, 0);
    const auto shown = pixels();
    ASSERT_FALSE(shown.empty());
    EXPECT_GT(std::count_if(shown.begin(), shown.end(), [](std::uint32_t p) { return p != 0; }),
              static_cast<std::ptrdiff_t>(shown.size() / 2))
        << "the main window's canvas, not a black surface";
    // Nothing changed in the sound: idle frames tell the host nothing.
    EXPECT_TRUE(handler.calls.empty());

    // After terminate the window goes on, black.
    instrument->terminate();
    run(frame, 400ms);
    const auto black = pixels();
    EXPECT_TRUE(std::all_of(black.begin(), black.end(), [](std::uint32_t p) { return p == 0; }));

    EXPECT_EQ(view->removed(), v::kResultOk);
    EXPECT_EQ(glXGetCurrentContext(), host.context) << "removed";
    EXPECT_EQ(view::open_windows(), windows);
    EXPECT_EQ(frame.registered(), 0u);
}

TEST_F(Editor, ReleasingTheViewWithItsWindowOpenFreesTheWindowAndItsContext) {
    const auto windows = view::open_windows();
    const auto contexts = view::gl_contexts();
    ASSERT_EQ(attach(), v::kResultOk);
    EXPECT_EQ(view::gl_contexts(), contexts + 1);
    run(frame, 100ms);
    view->release();
    view = nullptr;
    EXPECT_EQ(view::open_windows(), windows);
    EXPECT_EQ(view::gl_contexts(), contexts);
    EXPECT_EQ(frame.registered(), 0u);
    EXPECT_EQ(frame.refs, 1) << "the frame and its run loop let go";
}

TEST_F(Editor, AnEditIsToldOnceAndTheSliderViewAsksForOneResize) {
    ASSERT_EQ(attach(), v::kResultOk);
    run(frame, 300ms);
    EXPECT_TRUE(frame.resizes.empty()) << "the first frame only notes the slider view";
    EXPECT_TRUE(handler.calls.empty());

    change([](korvane::live::App& app) { app.volume_db -= 3.0f; });
    run(frame, 400ms);
    EXPECT_EQ(handler.calls, FIRST_EDIT);

    handler.calls.clear();
    change([](korvane::live::App& app) { app.volume_db += 1.0f; });
    run(frame, 400ms);
    EXPECT_EQ(handler.calls, SECOND_EDIT);

    // A state the host sets while the editor is open is no edit.
    handler.calls.clear();
    korvane_vst::testing::MemoryStream got;
    ASSERT_EQ(static_cast<v::IComponent*>(&*instrument)->getState(&got), v::kResultOk);
    auto doc = nlohmann::json::parse(got.bytes);
    doc["volume"] = -12.5;
    const std::string other = doc.dump();
    korvane_vst::testing::MemoryStream set(other);
    ASSERT_EQ(static_cast<v::IComponent*>(&*instrument)->setState(&set), v::kResultOk);
    run(frame, 400ms);
    EXPECT_TRUE(handler.calls.empty());

    // The host makes the view 1000 wide; a new slider view asks for round(1000 × 938 / 1600).
    v::ViewRect wide{0, 0, 1000, 600};
    view->onSize(&wide);
    run(frame, 100ms);
    std::uint8_t sliders = 0;
    change([&](korvane::live::App& app) { sliders = app.sliders; });
    change([&](korvane::live::App& app) { app.set_sliders(sliders == 1 ? 2 : 1); });
    run(frame, 400ms);
    ASSERT_EQ(frame.resizes.size(), 1u);
    EXPECT_EQ(frame.resizes[0].right, 1000);
    EXPECT_EQ(frame.resizes[0].bottom, 586);
}

// A notice on the editor's status line holds it for its time from the first frame the host's
// screen shows, then gives way to the next: the editor tells the application when its frames are
// presented.
TEST_F(Editor, ANoticeHoldsTheStatusLineForItsTimeFromTheFrameShown) {
    ASSERT_EQ(attach(), v::kResultOk);
    run(frame, 200ms);
    const std::string first = "The take could not be saved: the disk is full.", next = "OSC is off.";
    auto& clock = instrument.world().clock;
    change([&](korvane::live::App& app) {
        app.notice(first);
        app.notice(next);  // waits its turn
        clock += 10s;      // no frame has shown it yet: that time does not count
    });
    run(frame, 400ms);
    change([&](korvane::live::App& app) {
        EXPECT_EQ(app.status, first);
        clock += korvane::live::NOTICE_HOLD - 1ms;
    });
    run(frame, 400ms);
    change([&](korvane::live::App& app) {
        EXPECT_EQ(app.status, first);
        clock += 1ms;
    });
    run(frame, 400ms);
    change([&](korvane::live::App& app) { EXPECT_EQ(app.status, next); });
}

TEST_F(Editor, AHostThatRemovesTheViewInsideTheEditLeavesNoWindowBehind) {
    const auto windows = view::open_windows();
    ASSERT_EQ(attach(), v::kResultOk);
    run(frame, 200ms);
    handler.in_perform = [&] { view->removed(); };
    change([](korvane::live::App& app) { app.volume_db -= 2.0f; });
    run(frame, 300ms);
    EXPECT_EQ(handler.calls, FIRST_EDIT);
    EXPECT_EQ(view::open_windows(), windows);
    EXPECT_EQ(frame.registered(), 0u);
    // And a view released inside the edit.
    handler.calls.clear();
    handler.in_perform = [&] {
        view->release();
        view = nullptr;
    };
    ASSERT_EQ(attach(), v::kResultOk);
    run(frame, 200ms);
    change([](korvane::live::App& app) { app.volume_db -= 2.0f; });
    run(frame, 300ms);
    EXPECT_EQ(handler.calls, SECOND_EDIT);
    EXPECT_EQ(view::open_windows(), windows);
}

// ---- input records from X events ----

struct Input : ::testing::Test {
    probe::HostWindow host{200, 200};

    XEvent key(KeySym sym, unsigned state, bool press = true) {
        XEvent e{};
        e.xkey.type = press ? KeyPress : KeyRelease;
        e.xkey.display = host.display;
        e.xkey.window = host.window;
        e.xkey.state = state;
        e.xkey.keycode = code(sym);
        e.xkey.same_screen = True;
        return e;
    }
    XEvent button(unsigned number, bool press, int x = 10, int y = 20) {
        XEvent e{};
        e.xbutton.type = press ? ButtonPress : ButtonRelease;
        e.xbutton.display = host.display;
        e.xbutton.window = host.window;
        e.xbutton.button = number;
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.same_screen = True;
        return e;
    }
    // The key code for `sym`, putting it on a spare code when the keyboard has none. Read and
    // changed through the core keyboard mapping only: the reader's keyboard description is
    // loaded at its first lookup, after every case is made.
    unsigned code(KeySym sym) {
        int low = 0, high = 0;
        XDisplayKeycodes(host.display, &low, &high);
        for (int c = low; c <= high; ++c) {
            int per = 0;
            KeySym* map = XGetKeyboardMapping(host.display, static_cast<KeyCode>(c), 1, &per);
            const bool found = map != nullptr && per > 0 && map[0] == sym;
            if (map != nullptr) XFree(map);
            if (found) return static_cast<unsigned>(c);
        }
        const int spare = high - spare_++;
        KeySym syms[] = {sym, sym};
        XChangeKeyboardMapping(host.display, spare, 2, syms, 1);
        XSync(host.display, False);
        return static_cast<unsigned>(spare);
    }
    int spare_ = 0;
};

TEST_F(Input, XEventsBecomeTheEditorsRecords) {
    ASSERT_NE(host.display, nullptr);
    view::Reader reader(host.display, host.window);
    using namespace view::in;
    const struct {
        const char* what;
        XEvent event;
        std::vector<view::In> records;
        bool focus;
    } cases[] = {
        {"left press", button(1, true), {Button{10, 20, 0, true}}, true},
        {"left release", button(1, false), {Button{10, 20, 0, false}}, false},
        {"X's middle button", button(2, true), {Button{10, 20, 2, true}}, true},
        {"right", button(3, true), {Button{10, 20, 1, true}}, true},
        {"wheel away", button(4, true), {Wheel{1.0f}}, false},
        {"wheel towards", button(5, true), {Wheel{-1.0f}}, false},
        {"wheel release", button(4, false), {}, false},
        {"sideways wheel", button(6, true), {}, false},
        {"Ctrl+R", key(XK_r, ControlMask), {Key{view::KitKey::Letter, U'r', true, false}}, false},
        {"R alone types r", key(XK_r, 0), {Text{"r"}}, false},
        {"é", key(XK_eacute, 0), {Text{"\xC3\xA9"}}, false},
        {"Delete's 0x7F", key(XK_Delete, 0), {Key{view::KitKey::Delete, 0, true, false}}, false},
        {"U+0085", key(0x1000085, 0), {}, false},
        {"Return types nothing", key(XK_Return, 0), {Key{view::KitKey::Enter, 0, true, false}}, false},
        {"Alt+Next", key(XK_Next, Mod1Mask), {Key{view::KitKey::PageDown, 0, true, true}}, false},
        {"Alt+F4", key(XK_F4, Mod1Mask), {}, false},
        {"Alt+a types nothing", key(XK_a, Mod1Mask), {}, false},
        {"F2 up", key(XK_F2, 0, false), {Key{view::KitKey::Function, 2, false, false}}, false},
    };
    for (auto c : cases) {
        std::vector<view::In> got;
        const bool focus = reader.read(c.event, got);
        EXPECT_EQ(got, c.records) << c.what;
        EXPECT_EQ(focus, c.focus) << c.what;
    }
}

TEST(InputRecords, AltOnARecordReachesTheToolkitWhateverTheFrameSays) {
    using namespace view::in;
    namespace kit = korvane::live::gui::kit;
    const auto events = view::kit_events({Key{view::KitKey::PageDown, 0, true, true}, Button{600, 352, 0, true}},
                                         kit::Modifiers{});
    ASSERT_EQ(events.size(), 3u);
    const auto& k = std::get<kit::KeyEvent>(events[0]);
    EXPECT_EQ(k.key, kit::Key::PageDown);
    EXPECT_TRUE(k.mods.alt);
    EXPECT_FALSE(k.repeat);
    EXPECT_EQ(std::get<kit::PointerMove>(events[1]).x, 600.0f);
    EXPECT_TRUE(std::get<kit::PointerButton>(events[2]).down);
}

}  // namespace
