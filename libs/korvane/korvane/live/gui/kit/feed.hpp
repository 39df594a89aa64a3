#pragma once
#include <vector>

#include "korvane/live/gui/kit/frame_io.hpp"

struct ImGuiIO;

// Hands a frame's input to the toolkit. This toolkit keeps one state per button and key and reads
// it once a frame, so a press and its release in the same frame would never be seen: the feeder
// lets each button and key change at most once a frame and keeps the rest of the events, in
// order, for the next frame. Window thread; keeps the held-back events between frames.
namespace korvane::live::gui::kit {

class Feeder {
public:
    // Sets the key map and the toolkit's settings that this layer relies on: no ini file, no
    // keyboard navigation (it would take the arrow keys, which move the sliders).
    static void setup(ImGuiIO& io);

    // Applies the held-back events, then the frame's, to `io` at `zoom` pixels per point: display
    // size in points, pointer in points, buttons, keys, modifiers, characters, the wheel in lines,
    // the time step. Returns true when events are held back for the next frame, which should then
    // come at once.
    bool feed(ImGuiIO& io, const FrameInput& input, float zoom);

    bool holding() const { return !held_.empty(); }

private:
    std::vector<Event> held_;
    double last_seconds_ = -1.0;
};

// The toolkit's key index of a window key (the key map's numbering).
int key_index(Key key, char32_t detail);

}  // namespace korvane::live::gui::kit
