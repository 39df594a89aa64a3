#include "korvane/live/app.hpp"

// The dialogs that the sound state opens: the questions before a preset is opened over changes
// or a preset file is deleted, the key-curve dialog and the compare dialog. Each replaces
// whatever dialog is open.
namespace korvane::live {

void App::ask_open(std::string id) {
    Dialog d;
    d.question = Dialog::Question{"Open this preset? The changes you have made are not saved.", "Open preset",
                                  std::move(id)};
    dialog = std::move(d);
}

void App::ask_delete(std::filesystem::path path, std::string name) {
    Dialog d;
    d.question = Dialog::Question{"Delete the preset “" + name + "”?", "Delete", std::pair{std::move(path), name}};
    dialog = std::move(d);
}

void App::show_curve_dialog(std::string_view knob) {
    Dialog d;
    d.key_curve = std::pair{knob, std::size_t{3}};
    dialog = std::move(d);
}

void App::curve_dialog_bar(std::size_t bar) {
    if (dialog && dialog->key_curve) dialog->key_curve->second = bar;
}

std::optional<std::string_view> App::take_curve_dialog() {
    auto taken = std::exchange(dialog, std::nullopt);
    if (taken && taken->key_curve) return taken->key_curve->first;
    return std::nullopt;
}

void App::show_compare_dialog() {
    Dialog d;
    d.comparing = true;
    dialog = std::move(d);
}

void App::close_compare_dialog() {
    if (dialog && dialog->comparing) dialog.reset();
}

}  // namespace korvane::live
