#include "korvane/live/app.hpp"

// The dialogs that the sound state opens: the questions before a preset is opened over changes
// or a preset file is deleted, the key-curve dialog and the compare dialog. Each replaces
// whatever dialog is open.
namespace korvane::live {

void App::ask_open(std::string id) {
    dialog = Dialog{Dialog::Question{.button = "Open preset",
                                     .then = Then{Then::Load{std::move(id)}},
                                     .text = "Open this preset? The changes you have made are not saved."}};
}

void App::ask_delete(std::filesystem::path path, std::string name) {
    std::string text = "Delete the preset “" + name + "”?";
    dialog = Dialog{Dialog::Question{.button = "Delete",
                                     .then = Then{Then::DeleteFile{std::move(path), std::move(name)}},
                                     .text = std::move(text)}};
}

void App::show_curve_dialog(std::string_view knob) { dialog = Dialog{Dialog::KeyCurve{.bar = 3, .knob = knob}}; }

void App::curve_dialog_bar(std::size_t bar) {
    if (auto* curve = dialog ? dialog->as<Dialog::KeyCurve>() : nullptr) curve->bar = bar;
}

std::optional<std::string_view> App::take_curve_dialog() {
    auto taken = std::exchange(dialog, std::nullopt);
    if (const auto* curve = taken ? taken->as<Dialog::KeyCurve>() : nullptr) return curve->knob;
    return std::nullopt;
}

void App::show_compare_dialog() { dialog = Dialog{Dialog::Comparing{}}; }

void App::close_compare_dialog() {
    if (dialog && dialog->as<Dialog::Comparing>()) dialog.reset();
}

}  // namespace korvane::live
