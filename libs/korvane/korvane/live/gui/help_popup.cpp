#include <imgui.h>

#include <algorithm>

#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/guide.hpp"
#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane/product/product.hpp"

namespace korvane::live::gui {
namespace {

constexpr Font BODY{13.5f, Family::Proportional};
constexpr Font HEADER{12.5f, Family::Strong};
constexpr Font KEYS{13.0f, Family::Monospace};
constexpr Font CELL{13.0f, Family::Proportional};
constexpr float CELL_WIDTH = 520.0f;
// A column of short keys or words would otherwise shrink to its text and crowd the next one.
constexpr float MIN_COLUMN = 96.0f;

// Half the gaps on every side of a cell: 18 points between columns, 6 between rows.
constexpr float CELL_PAD_X = 9.0f;
constexpr float CELL_PAD_Y = 3.0f;

enum class HelpPress : std::uint8_t { None, Guide, About, Close };

// A cell's text wraps at 520 points, or sooner where the grid's area ends (`right`, on the
// screen): the columns before it may leave the last one less than that, and a line past the
// area's edge would be cut at its scroll bar.
void cell(std::string_view text, Font font, Colour colour, float right) {
    ImGui::TableNextColumn();
    const float room = right - CELL_PAD_X - ImGui::GetCursorScreenPos().x;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::clamp(room, 1.0f, CELL_WIDTH));
    text_line(text, font, colour);
    ImGui::PopTextWrapPos();
}

// A header label whose cell reaches at least the columns' least width: the table fits each
// column to the widest content it saw, so an empty spacer on the label's line holds it open
// without adding height to the row.
void header(std::string_view text) {
    ImGui::TableNextColumn();
    const float left = ImGui::GetCursorPosX();
    text_line(text, HEADER, DIM);
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::Dummy(ImVec2(std::max(0.0f, left + MIN_COLUMN - ImGui::GetCursorPosX()), 0.0f));
}

}  // namespace

void key_grid(std::span<const HelpRow> rows) {
    const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(CELL_PAD_X, CELL_PAD_Y));
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    if (ImGui::BeginTable("##key grid", 3, flags)) {
        for (int c = 0; c < 3; ++c)
            ImGui::TableSetupColumn(c == 0 ? "##keys" : c == 1 ? "##what" : "##where", ImGuiTableColumnFlags_WidthFixed,
                                    0.0f);
        ImGui::TableNextRow();
        header("Key");
        header("What it does");
        header("On the screen");
        for (const HelpRow& row : rows) {
            ImGui::TableNextRow();
            cell(row.keys, KEYS, AMBER, right);
            cell(row.what, CELL, TEXT, right);
            cell(row.when, CELL, DIM, right);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

float help_keys_height(float height) { return std::clamp(PopUp::body_limit(height) - 110.0f, 80.0f, 790.0f); }

void Gui::help_popup(Pending& pending) {
    App& app = *app_;
    const auto rows = app.help_rows();
    const std::string_view title = app.dialog->as<Dialog::List>()->title;
    // The shade is drawn, but a click beside the keys' list must not close what is being read.
    const auto shown = PopUp::show(title, {.width = 980.0f}, [&] {
        HelpPress press = HelpPress::None;
        wrapped(product::current().description, BODY, TEXT);
        wrapped("Play it from a MIDI keyboard (MIDI in at the top), from Tessaly, or from a MIDI file. Press User "
                "guide for the whole guide, in your browser.",
                BODY, TEXT);
        gap(6.0f);
        if (act("User guide", ON_FILL)) press = HelpPress::Guide;
        ImGui::SameLine();
        if (act("About", SECONDARY_FILL) && press == HelpPress::None) press = HelpPress::About;
        gap(4.0f);
        ImGui::BeginChild("##keys", ImVec2(0.0f, help_keys_height(ImGui::GetIO().DisplaySize.y)), false);
        key_grid(rows);
        ImGui::EndChild();
        gap(8.0f);
        if (act("Close", SECONDARY_FILL) && press == HelpPress::None) press = HelpPress::Close;
        ImGui::SameLine();
        hint("Enter or Esc: close \u00b7 A: About");
        return press;
    });
    switch (shown.result) {
        case HelpPress::Guide:
            // The page opens during the click; the pop-up closes whether or not it did.
            guide::open_guide(app);
            pending.escape();
            break;
        case HelpPress::About: pending.run(Action::of(Action::Tag::Details)); break;
        case HelpPress::Close: pending.escape(); break;
        case HelpPress::None: break;
    }
}

}  // namespace korvane::live::gui
