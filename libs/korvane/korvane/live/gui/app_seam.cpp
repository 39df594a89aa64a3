#include "korvane/live/gui/app_seam.hpp"

namespace korvane::live::gui::seam {

void run(App&, const Action&) {}
void dialog_key(App&, KeyCode, Modifiers) {}
void ask_quit(App&) {}
std::string curve_knob_labels() { return {}; }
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
