/*
 * Moves the keyboard focus among the ids offered each frame: `offer` collects them in order,
 * `begin_frame` makes that list the ring `step` walks, and an id missing from it loses the focus.
 */
#include "korvane/live/gui/kit/focus.hpp"

#include <algorithm>

namespace korvane::live::gui::kit {

void Focus::allow(bool on) {
    allowed_ = on;
    if (!on) focused_ = 0;
}

bool Focus::offer(ImGuiID id) {
    if (!allowed_) return false;
    now_.push_back(id);
    return press_ && holds(id);
}

void Focus::take(ImGuiID id) {
    if (allowed_) focused_ = id;
}

void Focus::step(int direction) {
    if (last_.empty()) return;
    const auto n = static_cast<std::ptrdiff_t>(last_.size());
    const auto at = std::find(last_.begin(), last_.end(), focused_);
    // Without a focused id, forward starts at the first and backward at the last. Adding `n`
    // avoids a negative remainder: of 3, backward from 0 gives 2.
    std::ptrdiff_t i = 0;
    if (at == last_.end())
        i = direction > 0 ? 0 : n - 1;
    else
        i = ((at - last_.begin()) + (direction > 0 ? 1 : -1) + n) % n;
    focused_ = last_[static_cast<std::size_t>(i)];
}

void Focus::begin_frame() {
    last_.swap(now_);
    now_.clear();
    if (std::find(last_.begin(), last_.end(), focused_) == last_.end()) focused_ = 0;
    // A press lasts for one frame's offers.
    press_ = false;
}

}  // namespace korvane::live::gui::kit
