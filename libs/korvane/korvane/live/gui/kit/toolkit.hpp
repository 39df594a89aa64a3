#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "korvane/live/gui/kit/feed.hpp"
#include "korvane/live/gui/kit/focus.hpp"
#include "korvane/live/gui/kit/fonts.hpp"
#include "korvane/live/gui/kit/frame_io.hpp"
#include "korvane/live/gui/kit/renderer.hpp"

struct ImGuiContext;

namespace platform::picture {
struct Rgba;
}
struct ImFont;

// One toolkit context for one window: the toolkit's state, its fonts at the window's zoom, the
// input feeder and, once a GL context exists, the painter. A frame is `begin` (zoom, atlas,
// input, the toolkit's new frame), the drawing, then `end`. Without a painter (tests, a window
// not yet shown) frames are laid out and finished but not painted. Window thread only; it makes
// its context current on every frame, so several may live side by side.
namespace korvane::live::gui::kit {

class Toolkit {
public:
    // Toolkits made one after another may share their fonts, baked once for them all (the tests
    // do); toolkits alive together each need their own, as a painter keeps its texture in the
    // fonts' atlas and drops the atlas's pixels once they are on the graphics card.
    explicit Toolkit(std::shared_ptr<Fonts> fonts = std::make_shared<Fonts>());
    ~Toolkit();
    Toolkit(const Toolkit&) = delete;
    Toolkit& operator=(const Toolkit&) = delete;

    // Makes the painter; the window's GL context must be current.
    void attach_renderer();

    // The zoom factor the window's frame sets; pixels per point = factor × the display's native
    // scale of the frame.
    void set_zoom_factor(float factor) { factor_ = factor; }
    float pixels_per_point() const { return factor_ * native_; }

    // Starts a frame. Returns true when input was held back and the next frame should come at
    // once.
    bool begin(const FrameInput& input, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // Finishes the frame and paints it when there is a painter.
    void end();

    ImFont* font(Font font) const { return fonts_->get(font); }

    // The program's icon as a texture, decoded and uploaded on first use and kept for the
    // window's life; without a painter there is no texture and the handle is null.
    void* icon();

    // A picture uploaded as a texture, released when its last handle goes (while the painter
    // still lives: the GL context goes with it); empty without a painter.
    std::shared_ptr<void> texture(const platform::picture::Rgba& picture);

    // A drawing's wish for the next frame within `after` (an answer it polls, a text that
    // changes back on time); the frame's shortest wish, reset as each frame begins.
    void wish(std::chrono::milliseconds after) { wished_ = std::min(wished_, after); }
    std::chrono::milliseconds wished() const { return wished_; }
    // The painter's largest texture side; 0 without a painter.
    std::uint32_t max_texture_side() const;

    // The keyboard focus among the pop-ups' buttons.
    Focus& focus() { return focus_; }

    // The toolkit of the frame being drawn (its context is the current one).
    static Toolkit& current();
    const Fonts& fonts() const { return *fonts_; }
    ImGuiContext* context() const { return context_; }

private:
    std::shared_ptr<Fonts> fonts_;
    ImGuiContext* context_ = nullptr;
    Feeder feeder_;
    Focus focus_;
    std::optional<Renderer> renderer_;
    std::optional<void*> icon_;
    std::chrono::milliseconds wished_ = std::chrono::milliseconds::max();
    std::shared_ptr<bool> painting_ = std::make_shared<bool>(false);  // the painter lives
    float factor_ = 1.0f;
    float native_ = 1.0f;
};

}  // namespace korvane::live::gui::kit
