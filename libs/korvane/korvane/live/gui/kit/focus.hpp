#pragma once
#include <vector>

#include <imgui.h>

// The keyboard focus among the pop-ups' buttons: Tab moves it along the buttons in the order they
// were drawn, a click on one gives it that one, and Enter or a typed space presses the focused
// one. The toolkit's own keyboard navigation stays off (it would take the arrow keys, which the
// key maps use); this is the part of it the pop-ups need. Window thread; the two lists keep their
// room from frame to frame.
namespace korvane::live::gui::kit {

class Focus {
public:
    // Whether a button may hold the focus at all (a pop-up is open that lets it); without, the
    // focus goes and buttons offer themselves in vain.
    void allow(bool on);
    // A button that can take the focus, in drawing order. True when it holds the focus and a
    // press of it was asked for in this frame.
    bool offer(ImGuiID id);
    // A click on a button gives it the focus.
    void take(ImGuiID id);
    bool holds(ImGuiID id) const { return id != 0 && id == focused_; }
    bool holds_any() const { return focused_ != 0; }

    // Tab (+1) or Shift+Tab (−1): the next or previous of the buttons drawn in the last frame,
    // round the end; the first (or last) when none holds the focus.
    void step(int direction);
    // Presses the focused button in the frame being drawn.
    void press() { press_ = focused_ != 0; }
    void clear() { focused_ = 0; }

    // A new frame: the last frame's buttons are those Tab moves along, and a focus whose button
    // was not drawn in it (its pop-up closed) is gone.
    void begin_frame();

private:
    std::vector<ImGuiID> last_;
    std::vector<ImGuiID> now_;
    ImGuiID focused_ = 0;
    bool press_ = false;
    bool allowed_ = false;
};

}  // namespace korvane::live::gui::kit
