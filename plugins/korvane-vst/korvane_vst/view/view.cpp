/*
 * Implements the editor view a host embeds: it answers size questions, keeps the host's frame and
 * run loop, and opens or closes the X11 window. `setFrame` has to supply a frame that offers a run
 * loop before `attached` can succeed, since the window is driven by that loop. Size, frame and a
 * back pointer to the view live in a `ViewShared` that the window also holds, so they outlast the
 * view if the window's closing is postponed.
 */
#include "korvane_vst/view/view.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "korvane_base/numeric.hpp"

namespace korvane_vst::view {
namespace {

using namespace vst3;

constexpr std::uint32_t HOST_MODE = 3;
constexpr float CANVAS_WIDTH = 1600.0f;
// Both heights belong to the 1600-wide canvas. At the starting width of 1200 they give 703.5,
// rounded to 704, and 744, which match the starting heights in the header.
constexpr float HOST_CANVAS_HEIGHT = 938.0f;
constexpr float OWN_OUTPUT_CANVAS_HEIGHT = 992.0f;

// Both identifiers lead to the same `IPlugView` pointer. The cast comes before the conversion to
// `void*` because the host uses the result as an interface pointer without any further adjustment.
const Lookup<View> kLookup[] = {
    {&iid_FUnknown, [](View& v) noexcept -> void* { return static_cast<IPlugView*>(&v); }},
    {&iid_IPlugView, [](View& v) noexcept -> void* { return static_cast<IPlugView*>(&v); }},
};

bool is_x11(FIDString type) noexcept {
    return type != nullptr && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0;
}

std::int32_t clamp32(std::int64_t v) noexcept {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

View* View::create(std::shared_ptr<KeptCell> kept, std::shared_ptr<Host> host, std::int32_t height) noexcept {
    try {
        auto shared = std::make_shared<ViewShared>();
        shared->width = START_WIDTH;
        shared->height = height;
        View* view = new (std::nothrow) View(std::move(kept), std::move(host), std::move(shared));
        return view;
    } catch (...) {
        return nullptr;
    }
}

View::View(std::shared_ptr<KeptCell> kept, std::shared_ptr<Host> host, std::shared_ptr<ViewShared> shared)
    : kept_(std::move(kept)), host_(std::move(host)), shared_(std::move(shared)) {
    // A plain pointer without a reference: a counted one would keep the view alive through its own
    // shared state. The destructor therefore has to clear it.
    shared_->own = this;
}

View::~View() {
    // A window still open goes with the view (later, if the view goes from inside one of the
    // window's own callbacks); a late size request then finds no view to ask for.
    shared_->own = nullptr;
    Window::close(std::exchange(window_, nullptr));
    shared_->frame.replace(nullptr);
    // The window took its own reference to the loop when it opened, so one that closes later can
    // still unregister its handlers.
    if (loop_ != nullptr) loop_->release();
}

std::span<const Lookup<View>> View::lookup() noexcept { return kLookup; }

tresult View::queryInterface(const TUID iid, void** obj) noexcept { return query(iid, obj); }
uint32 View::addRef() noexcept { return add_ref(); }
uint32 View::release() noexcept { return drop(); }

tresult View::isPlatformTypeSupported(FIDString type) noexcept { return is_x11(type) ? kResultTrue : kResultFalse; }

tresult View::attached(void* parent, FIDString type) noexcept {
    if (!is_x11(type) || window_ != nullptr || loop_ == nullptr) return kResultFalse;
    return guarded(kResultFalse, [&] {
        window_ = Window::open(shared_, kept_, host_, reinterpret_cast<std::uintptr_t>(parent), loop_);
        return window_ != nullptr ? kResultOk : kResultFalse;
    });
}

tresult View::removed() noexcept {
    Window::close(std::exchange(window_, nullptr));
    return kResultOk;
}

tresult View::onWheel(float) noexcept { return kResultFalse; }
tresult View::onKeyDown(char16, int16, int16) noexcept { return kResultFalse; }
tresult View::onKeyUp(char16, int16, int16) noexcept { return kResultFalse; }

tresult View::getSize(ViewRect* size) noexcept {
    if (size == nullptr) return kInvalidArgument;
    *size = ViewRect{0, 0, shared_->width, shared_->height};
    return kResultOk;
}

tresult View::onSize(ViewRect* rect) noexcept {
    if (rect == nullptr) return kInvalidArgument;
    // Subtracting in 64 bits keeps extreme edges from overflowing, and an empty or inverted
    // rectangle becomes 1 wide.
    shared_->width = clamp32(std::max<std::int64_t>(std::int64_t{rect->right} - rect->left, 1));
    shared_->height = clamp32(std::max<std::int64_t>(std::int64_t{rect->bottom} - rect->top, 1));
    if (window_ != nullptr) window_->resize(shared_->width, shared_->height);
    return kResultOk;
}

tresult View::onFocus(TBool) noexcept { return kResultOk; }

tresult View::setFrame(IPlugFrame* frame) noexcept {
    shared_->frame.replace(frame);
    // The run loop that drives the window on Linux comes with the frame; a window opened later
    // needs it.
    IRunLoop* loop = nullptr;
    if (frame != nullptr) {
        void* found = nullptr;
        if (frame->queryInterface(iid_IRunLoop.bytes, &found) == kResultOk) loop = static_cast<IRunLoop*>(found);
    }
    // `queryInterface` already added the reference that `loop_` now owns, so only the previous
    // loop is released. A null frame, or one without a run loop, leaves `loop_` null.
    if (IRunLoop* old = std::exchange(loop_, loop)) old->release();
    return kResultOk;
}

tresult View::canResize() noexcept { return kResultTrue; }

tresult View::checkSizeConstraint(ViewRect* rect) noexcept {
    if (rect == nullptr) return kInvalidArgument;
    // Width alone decides; the proposed height is ignored. A rectangle 320 wide becomes 640, and
    // its height 375 (from 375.2) in host mode or 397 (from 396.8) otherwise.
    const auto width = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::int64_t{rect->right} - rect->left, LEAST_WIDTH, MOST_WIDTH));
    rect->right = clamp32(std::int64_t{rect->left} + width);
    float design = HOST_CANVAS_HEIGHT;
    {
        std::lock_guard guard(kept_->lock);
        if (kept_->kept && kept_->kept->app.app().output_mode != HOST_MODE) design = OWN_OUTPUT_CANVAS_HEIGHT;
    }
    const float height = std::round(design * static_cast<float>(width) / CANVAS_WIDTH);
    rect->bottom = clamp32(std::int64_t{rect->top} + korvane_base::saturating_cast<std::int32_t>(height));
    return kResultOk;
}

}  // namespace korvane_vst::view
