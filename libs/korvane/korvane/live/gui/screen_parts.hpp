#pragma once
#include <optional>
#include <span>
#include <string_view>

#include "korvane/live/action.hpp"
#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/kit/sense.hpp"
#include "korvane/live/gui/screen_geometry.hpp"

// What the main screen's regions share: the fonts, a click area, and the rule that one region
// runs at most one action per frame. Window thread, inside a frame.
namespace korvane::live::gui::screen_parts {

inline constexpr Font WORDS_12{12.0f, Family::Proportional};
inline constexpr Font WORDS_12_5{12.5f, Family::Proportional};
inline constexpr Font WORDS_13{13.0f, Family::Proportional};
inline constexpr Font WORDS_10{10.0f, Family::Proportional};
inline constexpr Font MONO_12{12.0f, Family::Monospace};
inline constexpr Font MONO_12_5{12.5f, Family::Monospace};
inline constexpr Font STRONG_15{15.0f, Family::Strong};

// A region's one action: among the controls clicked in one frame the lowest rank wins.
class Pick {
public:
    void offer(int rank, Action action) {
        if (!rank_ || rank < *rank_) {
            rank_ = rank;
            action_ = action;
        }
    }
    void run(App& app) const {
        if (action_) app.run_action(*action_);
    }

private:
    std::optional<int> rank_;
    std::optional<Action> action_;
};

// An invisible click area over a rectangle.
using Sensed = kit::Sensed;
Sensed area(Id id, Rect r);

void top_bar(Gui& gui, Rect canvas);
void status_lines(Gui& gui, Rect canvas);
void transport_row(Gui& gui, Rect canvas);
// The four slot cards and, outside the plug-in, the MIDI out box, from `top`.
void slot_strip(Gui& gui, Rect canvas, float top);
void bottom_lines(Gui& gui, Rect canvas);
// The sound area from `top` down to the hint line: the lists, the picture or title card, or the
// slider groups, by the slider view.
void sound_area(Gui& gui, Rect canvas, float top);
// The graphic equaliser inside a panel titled "EQ": one bar per band knob.
void equaliser(Gui& gui, Rect panel, std::span<const std::string_view> bands);

}  // namespace korvane::live::gui::screen_parts
