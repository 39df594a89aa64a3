/*
 * Draws the pop-ups for naming a preset and for answering a question before something is done.
 * Each frame reads the app's open dialog, which must be of the matching kind, and hands button
 * clicks to Pending: a Confirm action or an escape. The name field only shows the dialog's text
 * and caret; it takes no input itself.
 */
#include "korvane/live/gui/name_popups.hpp"

#include <imgui.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "korvane/live/gui/gui.hpp"
#include "korvane/live/key_help.hpp"
#include "korvane/product/product.hpp"

namespace korvane::live::gui {
namespace {

constexpr Font NAME{14.0f, Family::Proportional};
constexpr float FIELD_WIDTH = 556.0f;
constexpr float FIELD_HEIGHT = 30.0f;

void name_field(const Dialog::SaveName& save) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(FIELD_WIDTH, FIELD_HEIGHT));
    const Rect field{at.x, at.y, at.x + FIELD_WIDTH, at.y + FIELD_HEIGHT};
    ImDrawList* p = painter();
    p->AddRectFilled(ImVec2(field.x0, field.y0), ImVec2(field.x1, field.y1), paint(ON_FILL), 3.0f);
    p->AddRect(ImVec2(field.x0 - 1.0f, field.y0 - 1.0f), ImVec2(field.x1 + 1.0f, field.y1 + 1.0f), paint(ACCENT), 3.0f,
               0, 1.5f);
    // Leaves 546 points for the text: 556 less 6 on the left and 4 on the right.
    const Rect area{field.x0 + 6.0f, field.y0, field.x1 - 4.0f, field.y1};
    const Caret c = caret(save.name, save.cursor, area.width());
    // Keeps a scrolled name from spilling out of the field; the caret is drawn after the clip is
    // lifted, so it is not cut.
    p->PushClipRect(ImVec2(area.x0, area.y0), ImVec2(area.x1, area.y1), true);
    text_left(p, area.x0 - c.scroll, (area.y0 + area.y1) / 2.0f, save.name, NAME, TEXT);
    p->PopClipRect();
    const float x = area.x0 + c.x + 0.5f;
    p->AddLine(ImVec2(x, field.y0 + 4.0f), ImVec2(x, field.y1 - 4.0f), paint(WHITE), 1.5f);
}

}  // namespace

// Derived afresh from the cursor, with no scroll kept between frames. In a 546-point area a caret
// 600 points into the text gives scroll 56 and x 544, 2 points inside the edge; at 100 points
// nothing scrolls.
Caret caret(std::string_view name, std::size_t cursor, float area) {
    const float w = width(name.substr(0, byte_at(name, cursor)), NAME);
    const float scroll = std::max(0.0f, w - area + 2.0f);
    return {scroll, w - scroll};
}

std::string question_title(const Then& then) {
    if (std::holds_alternative<Then::Exit>(then.what)) return fmt::format("Exit {}", product::current().name);
    if (std::holds_alternative<Then::Load>(then.what)) return "Open preset";
    // Whatever is neither an exit nor a load gets this title, so a new kind of Then needs its own
    // test above.
    return "Delete preset";
}

std::string question_hint(std::string_view button) {
    std::string lower(button);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return fmt::format("Enter: {} \u00b7 Esc: cancel", lower);
}

void Gui::save_popup(Pending& pending) {
    const Dialog::SaveName& save = *app_->dialog->as<Dialog::SaveName>();
    // A click beside the entry must not throw away a typed name: the shade does nothing here.
    PopUp::show(save.title, {.width = 560.0f}, [&] {
        // While an overwrite waits for an answer, the question replaces the name field; the early
        // return keeps the second pair of buttons out of the same pop-up.
        if (save.pending) {
            wrapped(fmt::format("Overwrite the preset \u201c{}\u201d with the sound you have now?", *save.pending), NAME,
                    TEXT);
            gap(6.0f);
            if (act("Overwrite", CONFIRM_FILL)) pending.run(Action::of(Action::Tag::Confirm));
            ImGui::SameLine();
            if (act("Cancel", SECONDARY_FILL)) pending.escape();
            ImGui::SameLine();
            hint("Enter: overwrite \u00b7 Esc: cancel");
            return;
        }
        name_field(save);
        gap(6.0f);
        if (act("OK", CONFIRM_FILL)) pending.run(Action::of(Action::Tag::Confirm));
        ImGui::SameLine();
        if (act("Cancel", SECONDARY_FILL)) pending.escape();
        ImGui::SameLine();
        hint("Enter: OK \u00b7 Esc: cancel");
    });
}

void Gui::question_popup(Pending& pending) {
    const Dialog::Question& question = *app_->dialog->as<Dialog::Question>();
    const auto shown = PopUp::show(question_title(question.then), {.width = 520.0f}, [&] {
        wrapped(question.text, NAME, TEXT);
        gap(10.0f);
        if (act(question.button, CONFIRM_FILL)) pending.run(Action::of(Action::Tag::Confirm));
        ImGui::SameLine();
        if (act("Cancel", SECONDARY_FILL)) pending.escape();
        ImGui::SameLine();
        hint(question_hint(question.button));
    });
    // Unlike in save_popup there is no typed text to lose, so a click on the shade cancels.
    if (shown.shade_clicked) pending.escape();
}

}  // namespace korvane::live::gui
