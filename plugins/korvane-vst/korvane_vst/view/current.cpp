/*
 * Lends the thread's GLX binding to the editor for one scope: make records what is current and
 * then binds, and the destructor of the one armed object undoes it.
 */
#include "korvane_vst/view/current.hpp"

#include <GL/glx.h>

namespace korvane_vst::view {

Current Current::make(_XDisplay* display, unsigned long drawable, __GLXcontextRec* context) {
    Current saved;
    saved.own_ = display;
    saved.display_ = glXGetCurrentDisplay();
    saved.draw_ = glXGetCurrentDrawable();
    saved.read_ = glXGetCurrentReadDrawable();
    saved.context_ = glXGetCurrentContext();
    saved.armed_ = true;
    (void)glXMakeContextCurrent(display, drawable, drawable, context);
    return saved;
}

Current::Current(Current&& other) noexcept
    : own_(other.own_), display_(other.display_), draw_(other.draw_), read_(other.read_), context_(other.context_),
      armed_(other.armed_) {
    // Only one object may restore: otherwise the moved-from one would bring the old binding back
    // while the new owner is still in use.
    other.armed_ = false;
}

Current::~Current() {
    if (!armed_) return;
    if (context_ != nullptr && display_ != nullptr)
        (void)glXMakeContextCurrent(display_, draw_, read_, context_);
    else
        (void)glXMakeContextCurrent(own_, None, None, nullptr);
}

}  // namespace korvane_vst::view
