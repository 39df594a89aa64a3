#include <algorithm>

#include "korvane/live/app.hpp"
#include "korvane/live/gui/compare_popup.hpp"

namespace korvane::live::gui {

void apply_compare_ask(App& app, const CompareAsk& ask) {
    if (ask.row) app.compare_set(ask.row->first, ask.row->second);
    if (app.compare && ask.all) {
        const double t = std::clamp(*ask.all, 0.0, 1.0);
        app.compare->share = t;
        // A copy: moving a slider never changes which sliders differ, but the list must not be
        // walked while the App could replace it.
        const auto differing = app.compare->differences;
        for (const auto& [group, knob] : differing) {
            const auto& locked = app.compare->held_back;
            if (std::find(locked.begin(), locked.end(), knob) == locked.end()) app.compare_set(knob, t);
        }
    }
    if (app.compare && ask.lock) {
        auto& locked = app.compare->held_back;
        if (const auto at = std::find(locked.begin(), locked.end(), *ask.lock); at != locked.end())
            locked.erase(at);
        else
            locked.push_back(*ask.lock);
    }
    if (app.compare && ask.unseen_theirs) app.compare_unseen_from(*ask.unseen_theirs);
    if (app.compare && ask.put_back) app.compare_put_back();
    if (ask.save_new) {
        app.end_compare();
        app.run_action(Action::of(Action::Tag::SavePreset));
    }
}

}  // namespace korvane::live::gui
