#include <chrono>

#include "korvane/live/app.hpp"
#include "korvane_core/params/table.hpp"

// The compare edits that replace more than one slider: what they change is the current sound, so
// Undo takes them back with the rest of the comparison as one step.
namespace korvane::live {
namespace {

// The settings behind the panels are few and cheap to rebuild; a short wait still folds a second
// press into one rebuild.
constexpr auto UNSEEN_REBUILD_WAIT = std::chrono::milliseconds(100);

void undo_once(App& app, Compare& compare) {
    if (compare.changed) return;
    app.push_undo();
    compare.changed = true;
}

}  // namespace

void App::compare_unseen_from(bool theirs) {
    if (!compare) return;
    undo_once(*this, *compare);
    const auto& source = theirs ? compare->theirs : compare->yours;
    for (std::size_t i = 0; i < korvane_core::params::COUNT; ++i) {
        if (Compare::unseen(korvane_core::params::spec(i).name)) sound.values[i] = source.values[i];
    }
    rebuild_at = services_.now() + UNSEEN_REBUILD_WAIT;
}

void App::compare_put_back() {
    if (!compare) return;
    if (!(sound == compare->yours)) {
        undo_once(*this, *compare);
        sound.values = compare->yours.values;
        sound.curves = compare->yours.curves;
        sound.piano = compare->yours.piano;
        rebuild_at = services_.now();
    }
    compare->share = 0.0;
}

}  // namespace korvane::live
