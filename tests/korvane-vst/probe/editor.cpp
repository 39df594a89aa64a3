/*
 * Turns the editor's option words into one timed session: parse, open a window, attach the view,
 * run callbacks, inject input, optionally terminate the component, then capture and take down. The
 * frame's run loop drives nearly everything, and a check after callbacks counts those that left
 * another GL binding current. Stages are set by fractions of the requested time, but each also
 * waits for enough callbacks, so a run can outlast its seconds. Progress goes out as JSON lines in
 * the order things happen.
 */
#include "probe/editor.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/picture/png_write.hpp"
#include "probe/run_loop.hpp"

#include <X11/extensions/XTest.h>
#include <X11/Xutil.h>

namespace probe {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Returns false so that a caller can print and leave with one `return fail(...)`.
bool fail(const std::string& sentence) {
    std::fprintf(stderr, "error: %s\n", sentence.c_str());
    return false;
}

// Flushed line by line, so what was already reported survives if the plug-in crashes later.
void say(const json& line) {
    std::puts(line.dump().c_str());
    std::fflush(stdout);
}

std::optional<double> number(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // An empty text must be tested on its own: strtod stops at its start, which is also its NUL.
    // "12ms" fails at the "m", and "inf" or "nan" fail the finite test.
    if (text.empty() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::pair<int, int>> pair_of(const std::string& text, char between) {
    const auto at = text.find(between);
    if (at == std::string::npos) return std::nullopt;
    const auto a = number(text.substr(0, at));
    const auto b = number(text.substr(at + 1));
    if (!a || !b) return std::nullopt;
    // Splits at the first separator and drops fractions: "1200x704" gives {1200, 704}, "10.9,5"
    // gives {10, 5}. A second separator stays in the right half and makes it fail as a number.
    return std::pair{static_cast<int>(*a), static_cast<int>(*b)};
}

// The editor's window: the one child of the probe's window.
::Window child_of(Display* d, ::Window parent) {
    ::Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    // XQueryTree lists children from bottom to top, so the last is the topmost. With no child the
    // result stays 0, which callers can test.
    if (XQueryTree(d, parent, &root, &up, &children, &count) != 0 && count > 0) found = children[count - 1];
    // The list is allocated by Xlib and belongs to the caller.
    if (children != nullptr) XFree(children);
    return found;
}

bool screenshot(Display* d, ::Window parent, const std::string& path) {
    const ::Window child = child_of(d, parent);
    // Falls back to the probe's own window when the view made no child, so a picture is still
    // taken.
    const ::Window source = child != 0 ? child : parent;
    XWindowAttributes a{};
    XGetWindowAttributes(d, source, &a);
    XImage* image = XGetImage(d, source, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return false;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height) * 3);
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            // Reads the pixel as 0xRRGGBB: 0x336699 gives the bytes 33, 66, 99. The rows go in
            // from the top without padding, three bytes a pixel, as the encoder is told by its 3.
            rgb.push_back(static_cast<std::uint8_t>((p >> 16) & 0xFF));
            rgb.push_back(static_cast<std::uint8_t>((p >> 8) & 0xFF));
            rgb.push_back(static_cast<std::uint8_t>(p & 0xFF));
        }
    }
    XDestroyImage(image);
    const auto png = platform::picture::encode_png(static_cast<std::uint32_t>(a.width),
                                                   static_cast<std::uint32_t>(a.height), 3, rgb);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // An encoder that returns nothing counts as a failure, as does a file that could not be
    // opened, since the stream is then in a failed state.
    return !png.empty() && static_cast<bool>(out);
}

}  // namespace

bool editor(v::IComponent& component, JsonLinesHandler& handler, std::span<const std::string> words) {
    double seconds = 1.0;
    std::pair<int, int> size{1200, 704};
    std::optional<std::string> shot, key;
    std::optional<std::pair<int, int>> click;
    std::optional<double> terminate_after;
    bool remove_in_edit = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // An option that needs a value but stands last matches no branch below and ends in the
        // "does not take" error.
        const bool has = i + 1 < words.size();
        if (w == "--seconds" && has) {
            const auto s = number(words[++i]);
            if (!s || *s < 0 || *s > 3600) return fail("--seconds takes a number of seconds");
            seconds = *s;
        } else if (w == "--size" && has) {
            const auto s = pair_of(words[++i], 'x');
            if (!s || s->first < 1 || s->second < 1) return fail("--size takes WIDTHxHEIGHT");
            size = *s;
        } else if (w == "--screenshot" && has) {
            shot = words[++i];
        } else if (w == "--click" && has) {
            click = pair_of(words[++i], ',');
            if (!click) return fail("--click takes X,Y");
        } else if (w == "--key" && has) {
            key = words[++i];
        } else if (w == "--terminate-after" && has) {
            terminate_after = number(words[++i]);
            if (!terminate_after) return fail("--terminate-after takes a number of seconds");
        } else if (w == "--remove-in-edit") {
            remove_in_edit = true;
        } else {
            return fail("editor does not take " + w);
        }
    }

    // The view comes from the controller, so this step needs a component that answers for both
    // interfaces. The query adds a reference that is given back by release.
    void* found = nullptr;
    if (component.queryInterface(v::iid_IEditController.bytes, &found) != v::kResultOk || found == nullptr)
        return fail("the component is not its own edit controller");
    auto* controller = static_cast<v::IEditController*>(found);
    HostWindow host(size.first, size.second);
    if (host.display == nullptr) {
        controller->release();
        return fail("no X display");
    }
    // When binding fails there is nothing to compare with, and the lost count stays 0.
    const bool bound = host.bind_own_context();
    Frame frame;
    frame.on_resize = [](const v::ViewRect& r) {
        say({{"call", "resizeView"}, {"left", r.left}, {"top", r.top}, {"right", r.right}, {"bottom", r.bottom}});
    };

    v::IPlugView* view = controller->createView("editor");
    say({{"step", "createView"}, {"view", view != nullptr}});
    // A plug-in without an editor is a valid answer, already reported in the line above, so the
    // step succeeds.
    if (view == nullptr) {
        controller->release();
        return true;
    }
    // Tears the view down from inside its own performEdit call. The lambda holds `view` by
    // reference, so it must be cleared before this function returns.
    if (remove_in_edit) handler.on_perform = [&] { say({{"step", "removed"}, {"result", view->removed()}}); };
    // The frame is set before the view is sized and attached, so the view can already reach it
    // during those calls.
    view->setFrame(&frame);
    v::ViewRect rect{0, 0, size.first, size.second};
    view->onSize(&rect);
    const v::tresult attached = view->attached(reinterpret_cast<void*>(host.window), v::kPlatformTypeX11EmbedWindowID);
    // A second attach on purpose: its answer is reported as "again" beside the first.
    const v::tresult again = view->attached(reinterpret_cast<void*>(host.window), v::kPlatformTypeX11EmbedWindowID);
    say({{"step", "attached"}, {"result", attached}, {"again", again}});

    int lost = 0;
    // Both the context and the drawable must still be the probe's. Each callback that ends
    // otherwise adds one, so a binding lost once and not restored is counted repeatedly.
    auto check = [&] {
        if (bound && (glXGetCurrentContext() != host.context || glXGetCurrentDrawable() != host.window)) ++lost;
    };
    const auto start = Frame::Clock::now();
    const auto end = start + std::chrono::duration_cast<Frame::Clock::duration>(std::chrono::duration<double>(seconds));
    // With --seconds 2 the input comes at 0.5 s.
    const auto input_at = start + (end - start) / 4;
    std::optional<Frame::Clock::time_point> stop_at;
    if (terminate_after)
        stop_at = start + std::chrono::duration_cast<Frame::Clock::duration>(std::chrono::duration<double>(*terminate_after));

    // A slow build (a sanitizer's) draws slower than the clock runs: input waits, as a user would,
    // until the editor has had its ticks, and so does everything that looks at what it drew.
    constexpr int SETTLE = 40;
    auto settle = [&] {
        int seen = 0;
        // Also stops when nothing is registered, since no callback would then come and the count
        // could never reach SETTLE. This matters after a removal or a terminate.
        while (seen < SETTLE && frame.registered() > 0) frame.run_for(20ms, [&] {
            check();
            ++seen;
        });
    };
    frame.run_until(input_at, check);
    settle();
    if (click || key) {
        // XTest speaks for the user: the pointer moves over the editor, presses and lets go.
        const ::Window child = child_of(host.display, host.window);
        int rx = 0, ry = 0;
        ::Window dummy = 0;
        // XTest moves the pointer in root coordinates, so the editor's origin is needed there.
        // With the child at 300,200 a click at 10,20 lands on 310,220.
        XTranslateCoordinates(host.display, child, DefaultRootWindow(host.display), 0, 0, &rx, &ry, &dummy);
        if (click) {
            XTestFakeMotionEvent(host.display, -1, rx + click->first, ry + click->second, CurrentTime);
            XTestFakeButtonEvent(host.display, 1, True, CurrentTime);
            // The last argument is a delay in milliseconds: the button is held for 30 ms.
            // CurrentTime is 0, so the events before it go without delay.
            XTestFakeButtonEvent(host.display, 1, False, 30);
        }
        if (key) {
            const KeySym sym = XStringToKeysym(key->c_str());
            // Code 0 covers both an unknown name and a keysym that the current keyboard map has no
            // key for.
            const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(host.display, sym);
            if (code == 0) return fail("no key " + *key);
            XTestFakeKeyEvent(host.display, code, True, CurrentTime);
            XTestFakeKeyEvent(host.display, code, False, 30);
        }
        // The requests have no reply to wait for, so without a flush they could stay in Xlib's
        // buffer.
        XFlush(host.display);
        say({{"step", "input"}, {"click", click ? json{click->first, click->second} : json(nullptr)},
             {"key", key ? json(*key) : json(nullptr)}});
    }
    if (stop_at && *stop_at < end) {
        // Never before the input: with --seconds 4 and --terminate-after 0.2 it happens at 1 s. A
        // time at or past the end is ignored. The view stays attached, so the callbacks that
        // follow run against a terminated component.
        frame.run_until(std::max(*stop_at, input_at), check);
        say({{"step", "terminate"}, {"result", component.terminate()}});
        settle();
    }
    frame.run_until(end, check);
    settle();
    if (shot) {
        if (!screenshot(host.display, host.window, *shot)) return fail("the screenshot " + *shot + " could not be written");
        say({{"step", "screenshot"}, {"file", *shot}});
    }
    say({{"step", "editor"}, {"binding_lost", lost}, {"resizes", frame.resizes.size()}});
    // The handler outlives this function, while its callback refers to the local `view`.
    handler.on_perform = nullptr;
    view->removed();
    // The frame is a local object, so the view lets go of it before both are gone.
    view->setFrame(nullptr);
    view->release();
    controller->release();
    return true;
}

}  // namespace probe
