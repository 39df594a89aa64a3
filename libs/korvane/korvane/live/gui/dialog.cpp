// The one dispatch from the open dialog to its pop-up, and what the frame carries out after it.
#include <type_traits>

#include "korvane/live/dialog.hpp"
#include "korvane/live/gui/gui.hpp"

namespace korvane::live::gui {

// The pop-ups get pending to note their wishes in, and finish_dialog acts on it after the visit.
// The order matters: open refers into app.dialog, so closing or replacing the dialog during the
// visit would leave that reference dangling.
void Gui::dialog() {
    App& app = *app_;
    if (!app.dialog) return;
    Pending pending;
    std::visit(
        [&]<class D>(D& open) {
            if constexpr (std::is_same_v<D, Dialog::List>) {
                if (open.kind == ListKind::KeyHelp)
                    help_popup(pending);
                else
                    list_popup(pending);
            } else if constexpr (std::is_same_v<D, Dialog::SaveName>) {
                save_popup(pending);
            } else if constexpr (std::is_same_v<D, Dialog::Layers>) {
                layers_popup(pending);
            } else if constexpr (std::is_same_v<D, Dialog::KeyCurve>) {
                curve_popup(pending);
            } else if constexpr (std::is_same_v<D, Dialog::About>) {
                about_popup(pending);
            } else if constexpr (std::is_same_v<D, Dialog::Comparing>) {
                // Without a compare to show there is nothing to draw until the state changes.
                if (app.compare) compare_popup(pending);
            } else if constexpr (std::is_same_v<D, Dialog::Question>) {
                question_popup(pending);
            } else if constexpr (std::is_same_v<D, Dialog::Video>) {
                video_popup(pending);
            } else {
                // A new kind of dialog without a branch of its own stops the build here instead of
                // being drawn as Rendered.
                static_assert(std::is_same_v<D, Dialog::Rendered>);
                rendered_popup(pending);
            }
        },
        app.dialog->value);
    finish_dialog(pending);
}

void Gui::finish_dialog(Pending& pending) {
    App& app = *app_;
    // The bar edit goes first, so a confirm or action of the same frame already finds it made.
    if (pending.bar) apply_bar_edit(*pending.bar);
    if (const auto* confirm = std::get_if<Pending::Confirm>(&pending.what)) {
        // confirm_dialog takes no row, so the chosen one is stored in the list beforehand. For
        // another dialog, or without a row, the confirm runs as it is.
        if (auto* list = app.dialog ? app.dialog->as<Dialog::List>() : nullptr; list && confirm->row)
            list->selected = *confirm->row;
        app.confirm_dialog();
    } else if (const auto* action = std::get_if<Action>(&pending.what)) {
        app.run_action(*action);
    }
}

}  // namespace korvane::live::gui
