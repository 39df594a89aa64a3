#include "korvane/live/gui/app_seam.hpp"

#include "korvane/live/key_help.hpp"
#include "korvane/live/label.hpp"

namespace korvane::live::gui::seam {

void run(App&, const Action&) {}
// Until the dialogs' own keys land, Esc closes any pop-up and Enter answers the quit question,
// so a window that asked about unsaved changes can still be closed or kept.
void dialog_key(App& app, KeyCode code, Modifiers) {
    if (code.kind == KeyCode::Kind::Esc) {
        app.dialog.reset();
    } else if (code.kind == KeyCode::Kind::Enter) {
        const auto* question = app.dialog->as<Dialog::Question>();
        if (question && std::holds_alternative<Then::Exit>(question->then.what)) app.quit = true;
        app.dialog.reset();
    }
}
void ask_quit(App& app) {
    app.dialog = Dialog{Dialog::Question{.button = "Discard and exit",
                                         .then = Then{Then::Exit{}},
                                         .text = "There are unsaved changes. Exit without saving?"}};
}

std::string curve_knob_labels() {
    std::string out;
    for (auto name : CURVE_KNOBS) {
        if (!out.empty()) out += ", ";
        out += label(name);
    }
    return out;
}
void end_recording(App&) {}

std::size_t byte_at(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (seen++ == n) return i;
    }
    return text.size();
}

}  // namespace korvane::live::gui::seam
