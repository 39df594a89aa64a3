// The keys while a dialog is open. The list, the key help and the name entry are the App's own
// (they edit nothing but the dialog); the rows here call the App the way the pop-ups' buttons do.
#include <algorithm>
#include <type_traits>

#include "korvane/live/dialog.hpp"
#include "korvane/live/gui/curve_step.hpp"
#include "korvane/live/gui/gui.hpp"

namespace korvane::live::gui {
namespace {

using Kind = KeyCode::Kind;
using Tag = Action::Tag;

// Rows count from 0: the layer's switch, three rows of edits, row 4 for all channels, then two
// rows of eight channels each.
constexpr std::uint32_t LAST_LAYER_ROW = 6;

// Works on copies of the slot, row and column and writes them back at the end, and only if a
// Layers dialog is still open, because the App calls in between may close or replace it. The
// copies are clamped first, so a stored place out of range cannot reach the arithmetic below.
void layers_key(App& app, const Dialog::Layers& open, KeyCode code) {
    std::size_t slot = open.slot;
    std::uint32_t row = std::min(open.first, LAST_LAYER_ROW);
    std::uint32_t column = std::min(open.second, 7u);
    const auto edit = [&](LayerEdit::Kind kind, int value) {
        app.layer_edit(slot, LayerEdit{kind, static_cast<std::int8_t>(value)});
    };
    const bool channels = row >= 5;
    switch (code.kind) {
        case Kind::Up:
            row = row == 0 ? 0 : row - 1;
            break;
        case Kind::Down:
            row = std::min(row + 1, LAST_LAYER_ROW);
            break;
        case Kind::Left:
        case Kind::Right: {
            // Rows 1 to 4 are cast straight to LayerEdit::Kind, so the enum's values have to stay
            // in step with the rows. On the channel rows the arrows move the column instead and
            // stop at 0 and 7.
            const int direction = code.kind == Kind::Left ? -1 : 1;
            if (row == 0)
                app.toggle_layer(slot);
            else if (!channels)
                edit(static_cast<LayerEdit::Kind>(row), direction);
            else
                column = static_cast<std::uint32_t>(std::clamp(static_cast<int>(column) + direction, 0, 7));
            break;
        }
        case Kind::Esc:
            // Resetting destroys the object that open refers to, so the function returns at once.
            app.dialog.reset();
            return;
        case Kind::Enter:
        case Kind::Character: {
            // Space does what Enter does, except on rows 1 to 3, where Enter alone sends Close. A
            // channel is column + 8 * (row - 5): row 6, column 3 is channel 11, counted from 0.
            const bool press = code.kind == Kind::Enter || code.value == U' ';
            if (press) {
                if (row == 0)
                    app.toggle_layer(slot);
                else if (row == 4)
                    edit(LayerEdit::Kind::AllChannels, 0);
                else if (channels)
                    edit(LayerEdit::Kind::Channel, static_cast<int>(column + 8 * (row - 5)));
                else if (code.kind == Kind::Enter)
                    edit(LayerEdit::Kind::Close, 0);
            } else if (code.value >= U'1' && code.value <= U'4') {
                // The keys 1 to 4 become slots 0 to 3, so '3' picks slot 2; the write-back below
                // makes the choice last.
                slot = code.value - U'1';
            } else if (code.value == U'l') {
                app.toggle_layer(slot);
            } else if (code.value == U'k' || code.value == U'q') {
                app.dialog.reset();
                return;
            }
            break;
        }
        default:
            break;
    }
    if (auto* still = app.dialog ? app.dialog->as<Dialog::Layers>() : nullptr) {
        still->slot = slot;
        still->first = row;
        still->second = column;
    }
}

void curve_key(App& app, const Dialog::KeyCurve& open, KeyCode code, Modifiers mods) {
    const std::string_view knob = open.knob;
    switch (code.kind) {
        case Kind::Enter:
            app.confirm_dialog();
            return;
        case Kind::Esc:
            app.cancel_curve();
            return;
        case Kind::Left:
            // The test for 0 is needed because the bar is unsigned: 0 - 1 would wrap to a huge
            // number.
            app.curve_dialog_bar(open.bar == 0 ? 0 : open.bar - 1);
            return;
        case Kind::Right:
            app.curve_dialog_bar(std::min<std::size_t>(open.bar + 1, 7));
            return;
        case Kind::Up:
        case Kind::Down: {
            const std::size_t bar = std::min<std::size_t>(open.bar, 7);
            const double steps = (mods.shift || app.fine) ? 1.0 : 5.0;
            const double sign = code.kind == Kind::Up ? 1.0 : -1.0;
            // The bar's stored offset from the knob's value, moved by whole steps.
            const double stored = app.curve_values(knob)[bar] - app.sound.get(knob);
            // With the knob at 2.0 and the bar showing 2.3, the stored offset is 0.3; a coarse Up
            // with a step of 0.01 makes it 0.35.
            app.set_curve_bar(knob, bar, stored + sign * steps * curve_step(knob));
            return;
        }
        case Kind::Backspace:
        case Kind::Delete:
            app.run_action(Action::of(Tag::NoCurve));
            return;
        case Kind::Character:
            if (code.value == U'f') app.run_action(Action::of(Tag::NoCurve));
            return;
        default:
            return;
    }
}

}  // namespace

bool Gui::focus_allowed() const { return app_->dialog && !app_->dialog->as<Dialog::Video>(); }

// In the compare dialog Tab switches the sound that is heard, in dialog_key, so it must not move
// the focus as well.
bool Gui::tab_moves_focus() const { return focus_allowed() && !app_->dialog->as<Dialog::Comparing>(); }

// Many of these calls can close the dialog while open still refers into it, so the branches here
// do not touch open after them. The helpers that take open follow the same rule: layers_key copies
// what it needs first and looks the dialog up again, and curve_key returns right after its App
// call.
void Gui::dialog_key(KeyCode code, Modifiers mods) {
    App& app = *app_;
    if (!app.dialog) return;
    std::visit(
        [&]<class D>(D& open) {
            if constexpr (std::is_same_v<D, Dialog::List> || std::is_same_v<D, Dialog::SaveName>) {
                app.key(code, mods);
            } else if constexpr (std::is_same_v<D, Dialog::Question>) {
                if (code.kind == Kind::Enter) app.confirm_dialog();
                if (code.kind == Kind::Esc) app.dialog.reset();
            } else if constexpr (std::is_same_v<D, Dialog::KeyCurve>) {
                curve_key(app, open, code, mods);
            } else if constexpr (std::is_same_v<D, Dialog::About>) {
                if (code.kind == Kind::Enter || code.kind == Kind::Esc) app.dialog.reset();
            } else if constexpr (std::is_same_v<D, Dialog::Comparing>) {
                if (code.kind == Kind::Enter || code.kind == Kind::Esc)
                    app.end_compare();
                else if (code.kind == Kind::Tab)
                    app.run_action(Action::of(Tag::CompareHear));
                else if (code.is_character(U' '))
                    app.run_action(Action::of(Tag::PlayFile));
            } else if constexpr (std::is_same_v<D, Dialog::Layers>) {
                layers_key(app, open, code);
            } else if constexpr (std::is_same_v<D, Dialog::Video>) {
                video_key(code);
            } else {
                static_assert(std::is_same_v<D, Dialog::Rendered>);
                if (code.kind == Kind::Esc) app.dialog.reset();
            }
        },
        app.dialog->value);
}

}  // namespace korvane::live::gui
