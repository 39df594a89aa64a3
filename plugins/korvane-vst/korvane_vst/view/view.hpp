#pragma once
// The editor view the plug-in hands to a host: its size and size rule, the host's frame and run
// loop, and the X11 child window it opens when the host attaches it.
//
// Threads: the host calls every operation on its user-interface thread; the kept record's lock,
// shared with the plug-in's other operations, is held only for a moment (the size rule). No lock
// is held while the host is called.
#include <cstdint>
#include <memory>
#include <span>

#include "korvane_vst/host.hpp"
#include "korvane_vst/kept.hpp"
#include "korvane_vst/object.hpp"
#include "korvane_vst/view/window.hpp"
#include "korvane_vst/vst3/interfaces.hpp"

namespace korvane_vst::view {

// The main window's canvas, in points: the editor keeps its aspect. In host mode the canvas has
// no output row and is 938 high; the taller one is kept for an application that plays through
// its own output.
inline constexpr std::int32_t START_WIDTH = 1200;
inline constexpr std::int32_t HOST_HEIGHT = 704;
inline constexpr std::int32_t OWN_OUTPUT_HEIGHT = 744;
inline constexpr std::int32_t LEAST_WIDTH = 640;
inline constexpr std::int32_t MOST_WIDTH = 6400;

class View final : public vst3::IPlugView, public Counted<View> {
public:
    // A view with one reference, no window and no frame; null when memory ran out.
    static View* create(std::shared_ptr<KeptCell> kept, std::shared_ptr<Host> host, std::int32_t height) noexcept;

    static std::span<const Lookup<View>> lookup() noexcept;

    vst3::tresult queryInterface(const vst3::TUID iid, void** obj) noexcept override;
    vst3::uint32 addRef() noexcept override;
    vst3::uint32 release() noexcept override;

    vst3::tresult isPlatformTypeSupported(vst3::FIDString type) noexcept override;
    vst3::tresult attached(void* parent, vst3::FIDString type) noexcept override;
    vst3::tresult removed() noexcept override;
    vst3::tresult onWheel(float distance) noexcept override;
    vst3::tresult onKeyDown(vst3::char16 key, vst3::int16 keyCode, vst3::int16 modifiers) noexcept override;
    vst3::tresult onKeyUp(vst3::char16 key, vst3::int16 keyCode, vst3::int16 modifiers) noexcept override;
    vst3::tresult getSize(vst3::ViewRect* size) noexcept override;
    vst3::tresult onSize(vst3::ViewRect* newSize) noexcept override;
    vst3::tresult onFocus(vst3::TBool state) noexcept override;
    vst3::tresult setFrame(vst3::IPlugFrame* frame) noexcept override;
    vst3::tresult canResize() noexcept override;
    vst3::tresult checkSizeConstraint(vst3::ViewRect* rect) noexcept override;

    // The open window, or null (tests).
    Window* window() const noexcept { return window_; }

private:
    friend class Counted<View>;
    View(std::shared_ptr<KeptCell> kept, std::shared_ptr<Host> host, std::shared_ptr<ViewShared> shared);
    // Closes a window still open and lets go of the frame and the run loop.
    ~View();

    std::shared_ptr<KeptCell> kept_;
    std::shared_ptr<Host> host_;
    std::shared_ptr<ViewShared> shared_;
    Window* window_ = nullptr;
    vst3::IRunLoop* loop_ = nullptr;
};

}  // namespace korvane_vst::view
