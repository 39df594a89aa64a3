/*
 * Draws the pop-up in which one entry is chosen from a list, and does the text splitting and
 * measuring behind it. Each frame Gui::list_popup splits the title, turns the rows into ListLine
 * views, sizes the rows area from rows_estimate and rows_limit, then draws the rows and passes
 * clicks on to Pending. The preset list describes one row in a box below the rows; other lists put
 * the description beside the name. The views point into the open dialog's texts, so these must
 * stay unchanged while the frame is drawn.
 */
#include "korvane/live/gui/list_popup.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cfloat>

#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane_base/utf8.hpp"

namespace korvane::live::gui {
namespace {

constexpr Font ROW_TEXT{13.5f, Family::Proportional};
constexpr Font RIGHT_TEXT{13.0f, Family::Proportional};
constexpr Font NOTE{13.0f, Family::Proportional};
constexpr Font HEADING{11.0f, Family::Strong};
constexpr float HEADING_HEIGHT = 34.0f;
constexpr float ROW_HEIGHT = 24.0f;
constexpr std::string_view ELLIPSIS = "\u2026";

// The characters of a UTF-8 text one by one; a damaged sequence ends where its lead byte says.
std::vector<std::string_view> characters_of(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // A stray continuation byte (0x80 to 0xBF) is taken as a two-byte lead. The cap by the
        // bytes left keeps a sequence broken off at the end inside the text, and n is at least 1,
        // so the loop ends.
        const std::size_t n = std::min<std::size_t>(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4,
                                                    text.size() - at);
        out.push_back(text.substr(at, n));
        at += n;
    }
    return out;
}

// Expects one piece from characters_of, one to four bytes long; the length picks the case, not the
// lead byte. The bytes C3 A9 give (0x03 << 6) | 0x29 = 0xE9, "é".
char32_t decode(std::string_view c) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(c[i])); };
    switch (c.size()) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

std::string upper(std::string_view c) {
    const char32_t code = decode(c);
    // Damaged bytes can decode to a surrogate or to a value past U+10FFFF, which have no UTF-8
    // form; such a piece is kept as it came.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::string(c);
    std::string out;
    // u_toupper maps one code point to one, so "ß" stays as it is instead of becoming "SS".
    korvane_base::append_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(code))));
    return out;
}

// A group title: its letters spaced out in capitals, then a rule to the row's end.
void heading_row(ImDrawList* p, Rect row, std::string_view text) {
    // Measured from the bottom, so in a 34-point row the title sits close to the entries it heads.
    const float cy = row.y1 - 11.0f;
    float x = row.x0 + 8.0f;
    for (std::string_view c : characters_of(text)) {
        const std::string u = upper(c);
        const float w = width(u, HEADING);
        text_left(p, x, cy, u, HEADING, HEADING_TEXT);
        x += w + 1.2f;
    }
    const float from = x + 9.0f;
    const float to = row.x1 - 8.0f;
    // A title that reaches the right edge leaves no room, and a rule drawn then would run
    // backwards through the letters.
    if (to > from) p->AddLine(ImVec2(from, cy), ImVec2(to, cy), paint(EDGE), 1.0f);
}

// The description box: the text wrapped to the box, at most three lines, the last cut with "…".
void description(ImDrawList* p, Rect box, std::string_view text) {
    ImFont* font = kit::Toolkit::current().font(ROW_TEXT);
    const float line = font->FontSize * font->Scale;
    // The wrap function measures with glyph widths at the font's own FontSize; this factor brings
    // them to 13.5 points.
    const float scale = ROW_TEXT.size / font->FontSize;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int n = 0; n < 3 && at < end; ++n) {
        const char* stop = font->CalcWordWrapPositionA(scale, at, end, box.width());
        // Forces progress: a wrap point equal to the start would spend the remaining lines on
        // empty text.
        if (stop == at) stop = at + 1;
        std::string_view shown(at, static_cast<std::size_t>(stop - at));
        const char* next = stop;
        while (next < end && (*next == ' ' || *next == '\n')) ++next;
        // Declared outside the branch because shown may come to view it, and it has to live until
        // the line is drawn.
        std::string cut;
        // next already stands past the blanks, so trailing spaces or line breaks alone do not
        // bring the ellipsis.
        if (n == 2 && next < end) {
            // The ellipsis is added before measuring, so it also shows when the third line fits
            // the box and cut_to returns it whole.
            cut = cut_to(std::string(shown) + std::string(ELLIPSIS) + "\u2003", ROW_TEXT, box.width()).first;
            if (cut.find(ELLIPSIS) == std::string::npos) cut = std::string(shown) + std::string(ELLIPSIS);
            shown = cut;
        }
        while (!shown.empty() && shown.back() == '\n') shown.remove_suffix(1);
        text_left(p, box.x0, box.y0 + line * (static_cast<float>(n) + 0.5f), shown, ROW_TEXT, TEXT);
        at = next;
    }
}

}  // namespace

// The tab is split off first, so a tick mark counts only at the start of the name. "( )
// Hall\tLarge" gives left "Hall", right "Large" and Tick::Off. The results are views into the
// row's text and are valid only as long as it is.
ListLine list_line(const ListRow& row) {
    ListLine out;
    out.heading = is_heading(row);
    std::string_view text = row.text;
    if (const auto tab = text.find('\t'); tab != std::string_view::npos) {
        // Later tabs stay in the description, and a tab at the very end gives an empty
        // description, not a missing one.
        out.right = text.substr(tab + 1);
        text = text.substr(0, tab);
    }
    if (text.starts_with("(\u2022) ")) {
        out.tick = ListLine::Tick::On;
        // The bullet takes three bytes in UTF-8, so this mark is six bytes long where the empty
        // one is four.
        text.remove_prefix(std::string_view("(\u2022) ").size());
    } else if (text.starts_with("( ) ")) {
        out.tick = ListLine::Tick::Off;
        text.remove_prefix(4);
    }
    out.left = text;
    return out;
}

// A title that ends in a line break gives an empty note, which is still a note.
std::pair<std::string_view, std::optional<std::string_view>> title_and_note(std::string_view title) {
    const auto br = title.find('\n');
    if (br == std::string_view::npos) return {title, std::nullopt};
    return {title.substr(0, br), title.substr(br + 1)};
}

// Spacing is counted after the last row too: a heading and two entries with spacing 4 make 38 + 28
// + 28 = 94.
float rows_estimate(const std::vector<ListRow>& rows, float spacing) {
    float sum = 0.0f;
    for (const ListRow& row : rows) sum += (is_heading(row) ? HEADING_HEIGHT : ROW_HEIGHT) + spacing;
    return std::min(sum, 640.0f);
}

float rows_limit(float height, bool presets, float about) {
    const float reserved = presets ? about + 140.0f : 130.0f;
    // In a very low window the area keeps 72 points even where the body limit leaves less. A body
    // limit of 700 with a 50-point box gives 700 - 190 = 510.
    return std::min(640.0f, std::max(72.0f, PopUp::body_limit(height) - reserved));
}

// Uses the same line height as description, so three lines there end 2 points above the box's
// bottom.
float about_height() {
    const ImFont* font = kit::Toolkit::current().font(ROW_TEXT);
    return 3.0f * font->FontSize * font->Scale + 2.0f;
}

// Grows the text character by character, so no UTF-8 sequence is split, and keeps the last
// candidate that fits. If each letter and the ellipsis were 10 points wide, "abcd" with a limit of
// 35 would become "ab…": 30 fits, 40 does not.
std::pair<std::string, bool> cut_to(std::string_view text, Font font, float limit) {
    if (width(text, font) <= limit) return {std::string(text), false};
    const auto chars = characters_of(text);
    std::string kept;
    // The ellipsis alone is the answer when not even one character fits beside it, even if it is
    // itself wider than the limit.
    std::string best(ELLIPSIS);
    for (std::string_view c : chars) {
        kept += c;
        std::string candidate = kept + std::string(ELLIPSIS);
        if (width(candidate, font) > limit) break;
        best = std::move(candidate);
    }
    return {best, true};
}

// The open dialog must be a list, as its pointer is used unchecked.
void Gui::list_popup(Pending& pending) {
    App& app = *app_;
    const Dialog::List& list = *app.dialog->as<Dialog::List>();
    const bool presets = list.kind == ListKind::Presets;
    // A selection that moved since the last frame (or a list just opened) is scrolled into view.
    const bool scroll = list_memory != list.selected;
    // Stored at once, so the scroll happens in one frame and the user can then scroll away from
    // the selection.
    list_memory = list.selected;

    const auto parts = title_and_note(list.title);
    const std::string_view title = parts.first;
    const std::optional<std::string_view> note = parts.second;
    std::vector<ListLine> lines;
    lines.reserve(list.rows.size());
    bool any_heading = false;
    for (const ListRow& row : list.rows) {
        lines.push_back(list_line(row));
        any_heading = any_heading || lines.back().heading;
    }
    const float indent = any_heading ? 16.0f : 0.0f;

    const auto shown = PopUp::show(title, {.width = presets ? 600.0f : 1180.0f}, [&] {
        if (note) {
            wrapped(*note, NOTE, DIM);
            gap(4.0f);
        }
        float widest = 0.0f;
        bool any_right = false;
        for (const ListLine& line : lines) {
            if (!line.right || line.heading) continue;
            any_right = true;
            widest = std::max(widest, width(line.left, ROW_TEXT));
        }
        // The 24 points leave a gap between name and description: a widest name of 150 gives 174,
        // no descriptions give 104, and a name of 400 is held to 344.
        const float column = std::clamp(any_right ? widest : 0.0f, 80.0f, 320.0f) + 24.0f;
        const float about = about_height();
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        const float limit = rows_limit(ImGui::GetIO().DisplaySize.y, presets, about);
        const float area = std::min(rows_estimate(list.rows, spacing), limit);

        std::optional<std::size_t> hovered;
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        ImGui::BeginChild("##rows", ImVec2(0.0f, area), false);
        ImDrawList* p = painter();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const ListLine& line = lines[i];
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float full = ImGui::GetContentRegionAvail().x;
            if (line.heading) {
                ImGui::Dummy(ImVec2(full, HEADING_HEIGHT));
                heading_row(p, {at.x, at.y, at.x + full, at.y + HEADING_HEIGHT}, line.left);
                // A heading has no button, yet it keeps its index, so i stays the row number that
                // list.selected and pending.confirm work with.
                continue;
            }
            const Rect row{at.x, at.y, at.x + full, at.y + ROW_HEIGHT};
            // The buttons share one label; the row number keeps their ids apart.
            ImGui::PushID(static_cast<int>(i));
            const bool clicked = ImGui::InvisibleButton("##row", ImVec2(full, ROW_HEIGHT));
            ImGui::PopID();
            const bool over = ImGui::IsItemHovered();
            if (i == list.selected)
                p->AddRectFilled(ImVec2(row.x0, row.y0), ImVec2(row.x1, row.y1), paint(ON_FILL), 3.0f);
            else if (over)
                p->AddRectFilled(ImVec2(row.x0, row.y0), ImVec2(row.x1, row.y1), paint(HOVERED_ROW), 3.0f);
            float x = row.x0 + 8.0f + indent;
            const float cy = (row.y0 + row.y1) / 2.0f;
            if (line.tick != ListLine::Tick::None) {
                tick_mark(p, {x, cy - 7.0f, x + 14.0f, cy + 7.0f}, line.tick == ListLine::Tick::On, over);
                x += 24.0f;
            }
            const bool side = line.right && !presets;
            // The name stops 12 points short of the description column; without a description
            // beside it, it may run to the row's end.
            const float right_limit = side ? x + column - 12.0f : row.x1 - 8.0f;
            words_in(p, {x, row.y0, right_limit, row.y1}, line.left, ROW_TEXT, TEXT);
            if (side) {
                const float room = std::max((row.x1 - 8.0f) - (x + column), 10.0f);
                const auto [text, cut] = cut_to(*line.right, RIGHT_TEXT, room);
                text_left(p, x + column, cy, text, RIGHT_TEXT, DIM);
                if (cut && over) tooltip(*line.right);
            }
            if (over) hovered = i;
            if (clicked) pending.confirm(i);
            // Must follow the row's own button directly, since the toolkit scrolls to the item
            // laid out last.
            if (i == list.selected && scroll) ImGui::SetScrollHereY(0.5f);
        }
        ImGui::EndChild();
        ImGui::PopStyleColor();

        if (presets) {
            gap(4.0f);
            const ImVec2 at = ImGui::GetCursorScreenPos();
            const float full = ImGui::GetContentRegionAvail().x;
            ImGui::Dummy(ImVec2(full, 1.0f));
            painter()->AddLine(ImVec2(at.x, at.y + 0.5f), ImVec2(at.x + full, at.y + 0.5f), paint(EDGE), 1.0f);
            gap(6.0f);
            const ImVec2 box = ImGui::GetCursorScreenPos();
            // The space is taken even when the row has no description, so the pop-up keeps its
            // height as the pointer moves.
            ImGui::Dummy(ImVec2(full, about));
            const std::size_t shown_row = hovered.value_or(list.selected);
            // The bounds check covers an empty list, where the selected index names no row.
            if (shown_row < lines.size() && lines[shown_row].right)
                description(painter(), {box.x, box.y, box.x + full, box.y + about}, *lines[shown_row].right);
        }
        gap(8.0f);
        if (act("Cancel", SECONDARY_FILL)) pending.escape();
        ImGui::SameLine();
        hint("Enter or click: choose \u00b7 Esc: cancel \u00b7 A letter: the next entry beginning with it");
    });
    if (shown.shade_clicked) pending.escape();
}

}  // namespace korvane::live::gui
