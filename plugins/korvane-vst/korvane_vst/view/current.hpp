#pragma once
// The calling thread's GL binding, saved while the editor draws and put back after, so that a
// host drawing with OpenGL on the same thread finds its own context current whatever the editor
// did. Host's user-interface thread; failures to bind are ignored (the frame still runs).
struct _XDisplay;
struct __GLXcontextRec;

namespace korvane_vst::view {

class Current {
public:
    // Saves the thread's binding (display, draw and read drawables, context) and makes
    // `context` current on `drawable` of `display`.
    static Current make(_XDisplay* display, unsigned long drawable, __GLXcontextRec* context);
    // Puts the saved binding back; with none saved, `display` is left with no current context.
    ~Current();
    Current(Current&& other) noexcept;
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;
    Current& operator=(Current&&) = delete;

private:
    Current() = default;
    _XDisplay* own_ = nullptr;
    _XDisplay* display_ = nullptr;
    unsigned long draw_ = 0;
    unsigned long read_ = 0;
    __GLXcontextRec* context_ = nullptr;
    bool armed_ = false;
};

}  // namespace korvane_vst::view
