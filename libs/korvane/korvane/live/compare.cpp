/*
 * Keeps two snapshots, the sound as it was when the comparison began and the other preset, and
 * lets the current sound be set to either or to a mix. start_compare takes the snapshots, lists
 * the knobs that differ and asks for an engine build of the other sound; compare_hear switches
 * which is heard. compare_set calculates from the snapshots, not from the current sound, so
 * repeated slider moves do not add up. end_compare drops the snapshots and leaves the current
 * sound as it is.
 */
#include <algorithm>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/panels.hpp"
#include "korvane_core/params/table.hpp"

// Holding the edited sound against another preset: the other sound plays in the mixer's fifth
// place, Tab switches which of the two is heard, and sliders can be taken over from it in any
// share. Taking anything pushes one undo entry, so one Undo takes the whole comparison back.
namespace korvane::live {
namespace {

using korvane_core::params::Bars;
using korvane_core::params::Params;

// Null means that the sound holds no curve for this knob. The pointer leads into the sound's own
// list, so it must not be kept across a change to that list.
const Bars* curve_of(const Params& sound, std::size_t knob) {
    for (const auto& curve : sound.curves) {
        if (curve.knob == knob) return &curve.bars;
    }
    return nullptr;
}

// Values closer than 1e-9 count as equal, while curves must match exactly. A curve on one side
// alone is a difference, whatever its bars hold.
bool knob_differs(const Params& a, const Params& b, std::size_t knob) {
    if (std::abs(a.values[knob] - b.values[knob]) > 1e-9) return true;
    const Bars* ca = curve_of(a, knob);
    const Bars* cb = curve_of(b, knob);
    if ((ca == nullptr) != (cb == nullptr)) return true;
    return ca != nullptr && *ca != *cb;
}

}  // namespace

bool Compare::unseen(std::string_view knob) noexcept { return !panel_of(knob).has_value(); }

// A refused preset returns before anything is replaced, so a comparison already open goes on. The
// new one is put together in a local first.
void App::start_compare(std::string_view id) {
    auto found = preset_by_id(id);
    if (!found) {
        status = preset_refused(id, found.error());
        return;
    }
    auto& [theirs, name, theirs_layered] = *found;
    Compare next;
    next.yours = sound;
    // Each knob named by a panel must exist in the parameter table, since the index is
    // dereferenced unchecked.
    for (const auto& panel : slider_panels()) {
        for (const std::string_view knob : panel.knobs) {
            if (knob_differs(next.yours, theirs, *Params::index(knob))) next.differences.emplace_back(panel.name, knob);
        }
    }
    for (const auto& row : korvane_core::params::table()) {
        if (Compare::unseen(row.name) && knob_differs(next.yours, theirs, *Params::index(row.name))) {
            next.hidden_differ = true;
            break;
        }
    }
    // Knobs outside the panels add one to the count however many of them differ: three sliders
    // plus two such knobs give 4.
    const std::size_t count = next.differences.size() + (next.hidden_differ ? 1 : 0);
    next.name = std::move(name);
    next.theirs = std::move(theirs);
    next.your_name = preset_name;
    next.theirs_layered = theirs_layered;
    // Read before compare is replaced below, so changing the preset keeps the listener on the same
    // side.
    next.hearing_theirs = compare && compare->hearing_theirs;
    compare = std::move(next);
    // Must follow the assignment, because the build copies its sound from compare->theirs.
    start_build_slot(COMPARE_PLACE);
    show_compare_dialog();
    const bool one = count == 1;
    status = fmt::format("Comparing with {}: {} slider{} differ{}. Tab switches between the two.", compare->name, count,
                         one ? "" : "s", one ? "s" : "");
}

void App::compare_hear(bool theirs) {
    if (!compare) return;
    compare->hearing_theirs = theirs;
    push_audible();
    status = theirs ? fmt::format("Hearing {}. Tab goes back to yours.", compare->name)
                    : fmt::format("Hearing yours. Tab switches to {}.", compare->name);
}

void App::compare_set(std::string_view knob, double share) {
    if (!compare) return;
    const auto index = Params::index(knob);
    if (!index) return;
    share = std::clamp(share, 0.0, 1.0);
    // The undo entry is pushed before the first change, so that it holds the untouched sound.
    if (!compare->changed) {
        push_undo();
        compare->changed = true;
    }
    const auto& row = korvane_core::params::spec(*index);
    const Bars* yours_curve = curve_of(compare->yours, *index);
    const Bars* theirs_curve = curve_of(compare->theirs, *index);
    if (yours_curve != nullptr || theirs_curve != nullptr) {
        // A side without a curve takes part as a default Bars.
        const Bars yours = yours_curve ? *yours_curve : Bars{};
        const Bars theirs = theirs_curve ? *theirs_curve : Bars{};
        Bars mixed = theirs;
        // A full share keeps the exact copy. Otherwise each bar moves part of the way: 0.2 and 0.6
        // at a share of 0.25 give 0.3.
        if (share < 1.0) {
            for (std::size_t k = 0; k < mixed.size(); ++k) mixed[k] = yours[k] + (theirs[k] - yours[k]) * share;
        }
        (void)sound.set_curve(row.name, mixed);
    }
    const double yours = compare->yours.values[*index];
    const double theirs = compare->theirs.values[*index];
    if (share > 0.0 && share < 1.0) {
        set_knob_to(row.name, yours + (theirs - yours) * share, false);
    } else {
        (void)sound.set(row.name, share == 0.0 ? yours : theirs);
        // Each further call moves the rebuild time on, so a quick run of changes ends in one
        // rebuild.
        rebuild_at = services_.now() + std::chrono::milliseconds(250);
    }
}

void App::end_compare() {
    if (!compare) return;
    // Emptied first, so the calls below already see no comparison, while the local keeps the name
    // for the status. A build still running is dropped by collect_builds for the same reason.
    const Compare ended = std::move(*std::exchange(compare, std::nullopt));
    change_layers([](korvane_core::stream::layers::LayerMix& mix) { mix.retire(COMPARE_PLACE, true); });
    push_audible();
    close_compare_dialog();
    status = ended.changed ? fmt::format("The sliders taken from {} are kept. Undo takes them back.", ended.name)
                           : fmt::format("The comparison with {} is closed.", ended.name);
}

}  // namespace korvane::live
