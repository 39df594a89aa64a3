// The pop-ups that edit the sound's layers and sliders: the window's side of the slot layers, key
// curve and compare pop-ups, each drawn in the pop-up frame and turned into the frame's pending
// requests or, where the pop-up's own arithmetic asks for it, applied right after drawing.
#include <imgui.h>

#include <fmt/format.h>

#include "korvane/live/gui/compare_popup.hpp"
#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/key_curve.hpp"
#include "korvane/live/gui/slot_layers.hpp"
#include "korvane_base/fatal.hpp"
#include "korvane_core/params/table.hpp"

namespace korvane::live::gui {
namespace {

// Fine mode, or a modifier held: the wheel's small step.
bool fine_now(const App& app) {
    const ImGuiIO& io = ImGui::GetIO();
    return app.fine || io.KeyShift || io.KeyCtrl || io.KeyAlt;
}

}  // namespace

void Gui::layers_popup(Pending& pending) {
    App& app = *app_;
    // Needs the Layers dialog to be open: the result of as is dereferenced unchecked.
    const std::size_t slot = app.dialog->as<Dialog::Layers>()->slot;
    // Checked before the slot indexes slots, slot_mix and slot_on below; a slot out of range asks
    // to escape and draws nothing.
    if (slot >= SLOTS) {
        pending.escape();
        return;
    }
    // The edited slot goes by the live preset name, the others by the name kept in their slot.
    const std::string& name = slot == app.edited_slot ? app.preset_name : app.slots[slot].name;
    const auto mix = app.slot_mix[slot];
    const bool on = app.slot_on[slot];
    const auto shown =
        PopUp::show(slot_layers_title(slot, name), {.width = 600.0f}, [&] { return slot_layers(mix, on); });
    // A press inside the pop-up wins; a click on the shade counts as Close only when there was
    // none. Either way the edit is queued in pending, not run while drawing.
    std::optional<LayerEdit> press = shown.result;
    if (!press && shown.shade_clicked) press = LayerEdit{LayerEdit::Kind::Close, 0};
    if (press) pending.run(Action::layer_edit(*press));
}

void Gui::curve_popup(Pending& pending) {
    App& app = *app_;
    const auto& open = *app.dialog->as<Dialog::KeyCurve>();
    const std::string_view knob = open.knob;
    const auto* row = korvane_core::params::find_spec(knob);
    // Everything below reads row, so a knob missing from the parameter table stops the program
    // here.
    if (row == nullptr) korvane_base::fatal("known parameter: " + std::string(knob));
    CurveView view;
    view.row = row;
    view.values = app.curve_values(row->name);
    view.selected = open.bar;
    view.fine = fine_now(app);
    view.shift = ImGui::GetIO().KeyShift;
    view.moved = pointer_active;
    view.wheel = wheel_steps;
    const auto shown =
        PopUp::show(key_curve_title(row->name), {.shade = false, .width = 640.0f}, [&] { return key_curve(view); });
    const CurveAsk& ask = shown.result;
    // A change of shape takes effect at once, while a bar's new value waits in pending.bar until
    // apply_bar_edit is called with it. This pop-up ignores shade clicks, so only the body's
    // Confirm or Escape asks to close it.
    apply_curve_shape(app, row->name, ask);
    if (ask.bar) pending.bar = Pending::BarEdit{row->name, ask.bar->first, ask.bar->second};
    if (ask.action == Action::Tag::Confirm) pending.confirm();
    if (ask.action == Action::Tag::Escape) pending.escape();
}

// The second half of a bar edit that curve_popup queued, with the knob, bar and value it stored.
void Gui::apply_bar_edit(const Pending::BarEdit& edit) { apply_curve_bar(*app_, edit.knob, edit.bar, edit.value); }

void Gui::compare_popup(Pending& pending) {
    App& app = *app_;
    CompareView view;
    // Needs a comparison to be open. The view points straight into app, so app.compare and
    // app.sound must stay in place until compare_body has returned.
    view.compare = &*app.compare;
    view.current = &app.sound;
    view.fine = fine_now(app);
    view.file = !app.file_play                     ? FileState::None
                : app.file_play->transport.ended() ? FileState::Stopped
                                                   : FileState::Playing;
    view.moved = pointer_active;
    view.wheel = wheel_steps;
    view.window_height = ImGui::GetIO().DisplaySize.y;
    const auto shown =
        PopUp::show(compare_title(*app.compare), {.shade = false, .place = PopUp::Place::Top, .width = 1060.0f},
                    [&] { return compare_body(view); });
    // Applied once the body has finished reading the view, and before any action it asks for is
    // queued.
    apply_compare_ask(app, shown.result);
    if (shown.result.action) pending.run(Action::of(*shown.result.action));
}

}  // namespace korvane::live::gui
