/*
 * Draws the compare pop-up and works out the numbers and texts it shows. compare_body reads the
 * compare and the current sound through CompareView, draws from top to bottom, and gathers what
 * the user did into one CompareAsk. Each row takes its place on the track from compare_fraction
 * and its texts from compare_value_text, while dragged_to turns the pointer into a new place. The
 * order of calls matters: ImGui's item queries are about the item submitted last, so hover and
 * active tests have to follow their own item directly.
 */
#include "korvane/live/gui/compare_popup.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/gui/pop_up.hpp"
#include "korvane/live/gui/popup_colours.hpp"
#include "korvane/live/knob_text.hpp"
#include "korvane/live/label.hpp"
#include "korvane_core/params/table.hpp"

namespace korvane::live::gui {
namespace {

using korvane_core::params::Bars;
using korvane_core::params::Params;

constexpr Colour TRACK{52, 58, 70};
constexpr Colour KNOB{250, 140, 255};
constexpr Colour ALL_ROW{44, 40, 58};
constexpr Colour ROW_HOVER{40, 44, 54};
constexpr Font STRONG{14.0f, Family::Strong};
constexpr Font SIDE_NAME{13.0f, Family::Proportional};
constexpr Font ROW_LABEL{13.5f, Family::Proportional};
constexpr Font HEADING{13.0f, Family::Strong};
constexpr Font NUMBER{12.5f, Family::Monospace};
constexpr Font PERCENT{13.0f, Family::Monospace};
// This height and HEADING_HEIGHT serve both the drawing and the estimate in compare_rows_height,
// so the scrolling area fits what is drawn in it.
constexpr float ROW_HEIGHT = 26.0f;
constexpr float HEADING_HEIGHT = 24.0f;

// The pointer leads into the sound's own curves, so it holds only while they stay unchanged; null
// means that the knob has no curve.
const Bars* curve_of(const Params& sound, std::size_t knob) {
    for (const auto& curve : sound.curves)
        if (curve.knob == knob) return &curve.bars;
    return nullptr;
}

// The knob's nine numbers: its value, then its eight curve bars.
std::array<double, 9> numbers_of(const Params& sound, std::size_t knob) {
    std::array<double, 9> out{};
    out[0] = sound.values[knob];
    // The copy starts at place 1, behind the value, so Bars may hold at most eight numbers.
    // Without a curve the zeros from the initialisation remain.
    if (const Bars* bars = curve_of(sound, knob)) std::copy(bars->begin(), bars->end(), out.begin() + 1);
    return out;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    // Text of nothing but blanks ends here; substr from npos would throw.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Call it right after the item it explains, before anything else is submitted.
void tip(std::string_view text) {
    if (ImGui::IsItemHovered()) tooltip(text);
}

// A large button of the hear row: at least `least` × 32 points, its label in the strong face.
bool big_button(std::string_view label, Colour fill, float least) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = std::max(least, width(label, STRONG) + 28.0f);
    // The label doubles as the ImGui ID, so two of these buttons in the same ID scope need
    // different labels, and a changed label makes a new item.
    const std::string id(label);
    const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(w, 32.0f));
    // Held is tested before hovered, because a held button is normally hovered as well and would
    // otherwise get the weaker highlight.
    const int by = ImGui::IsItemActive() ? 44 : ImGui::IsItemHovered() ? 22 : 0;
    // The sum is made as an int and capped: 230 + 44 gives 255, where a byte would wrap round to
    // 18.
    const auto up = [by](std::uint8_t c) { return static_cast<std::uint8_t>(std::min(255, c + by)); };
    ImDrawList* p = painter();
    p->AddRectFilled(at, ImVec2(at.x + w, at.y + 32.0f), paint({up(fill.r), up(fill.g), up(fill.b), 255}), 4.0f);
    text_centred(p, at.x + w / 2.0f, at.y + 16.0f, label, STRONG, TEXT);
    return clicked;
}

// A track's sensing area answers drags; the place under the pointer, 0 to 1, while it is dragged
// and the pointer moved.
std::optional<double> dragged_to(const char* id, ImRect area, float a, float b, bool moved, bool& active) {
    ImGui::SetCursorScreenPos(area.Min);
    ImGui::InvisibleButton(id, area.GetSize());
    // Set before the early return, so the caller can paint a held knob even in a frame without
    // movement.
    active = ImGui::IsItemActive();
    if (!active || !moved || !ImGui::IsMousePosValid()) return std::nullopt;
    // With a at 300 and b at 700, a pointer at 400 gives 0.25. The clamp is needed because the
    // area may reach past both ends and a drag goes on after the pointer leaves it.
    return std::clamp((ImGui::GetIO().MousePos.x - a) / (b - a), 0.0f, 1.0f);
}

void heading(std::string_view name) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::Dummy(ImVec2(w, HEADING_HEIGHT));
    ImDrawList* p = painter();
    text_left(p, at.x + 4.0f, at.y + HEADING_HEIGHT / 2.0f + 3.0f, name, HEADING, GOLD);
    const float y = at.y + HEADING_HEIGHT - 1.0f;
    p->AddLine(ImVec2(at.x + 4.0f, y), ImVec2(at.x + w - 8.0f, y), paint(TRACK), 1.0f);
}

}  // namespace

double compare_fraction(const Params& starting, const Params& other, const Params& current, std::size_t knob) {
    const auto from = numbers_of(starting, knob);
    const auto to = numbers_of(other, knob);
    const auto now = numbers_of(current, knob);
    std::size_t widest = 0;
    // Starts at 1 because the value itself, place 0, is the first candidate. If the value goes
    // from 2 to 4 and one bar from 0 to 3, the bar decides; with that bar now at 1.5 the result is
    // 0.5.
    for (std::size_t i = 1; i < from.size(); ++i)
        if (std::abs(to[i] - from[i]) >= std::abs(to[widest] - from[widest])) widest = i;
    const double span = to[widest] - from[widest];
    if (std::abs(span) < 1e-12) return 0.0;
    // Dividing by the signed span also serves knobs that go down: from 5 to 1, a current 4 gives
    // -1 / -4 = 0.25. A current sound outside the two ends is held at 0 or 1.
    return std::clamp((now[widest] - from[widest]) / span, 0.0, 1.0);
}

std::string compare_value_text(const Params& sound, std::size_t knob) {
    if (curve_of(sound, knob) != nullptr) return "curve";
    return trimmed(fmt_knob(sound.values[knob], korvane_core::params::spec(knob)));
}

std::string compare_count_line(std::size_t differing, std::string_view other) {
    if (differing == 0) return "No slider differs: the two are the same sound.";
    // The two endings are opposite: "1 slider differs", but "3 sliders differ".
    const bool one = differing == 1;
    return fmt::format(
        "{} slider{} differ{}. Each row goes from yours on the left to {}'s on the right: drag it, or turn the wheel "
        "over it.",
        differing, one ? "" : "s", one ? "s" : "", other);
}

std::string compare_title(const Compare& compare) {
    return fmt::format("Compare {} with {}", compare.your_name, compare.name);
}

bool unseen_taken(const Compare& compare, const Params& current) {
    // Looks at the plain values only, not at curves, and allows 1e-9 for rounding. One setting
    // that is further off makes the answer false.
    for (std::size_t i = 0; i < korvane_core::params::COUNT; ++i) {
        if (Compare::unseen(korvane_core::params::spec(i).name) &&
            std::abs(current.values[i] - compare.theirs.values[i]) > 1e-9)
            return false;
    }
    return true;
}

float compare_rows_height(float window_height, std::size_t headings, std::size_t rows) {
    // A window 992 high leaves 992 - 48 - 150 = 794, cut to 480; one of 400 leaves 202. Three
    // headings and ten rows need 72 + 260 = 332, so the first window shows them all and the second
    // scrolls. The inner minimum of 60 leads to the lower limit of 72 for very small windows.
    const float most = std::clamp(std::max(window_height - 48.0f, 60.0f) - 150.0f, 72.0f, 480.0f);
    const float estimated =
        std::min(480.0f, HEADING_HEIGHT * static_cast<float>(headings) + ROW_HEIGHT * static_cast<float>(rows));
    return std::min(estimated, most);
}

CompareAsk compare_body(const CompareView& view) {
    const Compare& c = *view.compare;
    const Params& current = *view.current;
    const double wheel_step = view.fine ? 0.01 : 0.05;
    CompareAsk ask;

    // 1. Which sound is heard, and the file.
    if (big_button(fmt::format("Hear yours: {}", c.your_name), c.hearing_theirs ? SECONDARY_FILL : ON_FILL, 300.0f) &&
        c.hearing_theirs)
        ask.action = Action::Tag::CompareHear;
    ImGui::SameLine();
    if (big_button(fmt::format("Hear {}", c.name), c.hearing_theirs ? ON_FILL : SECONDARY_FILL, 300.0f) &&
        !c.hearing_theirs)
        ask.action = Action::Tag::CompareHear;
    ImGui::SameLine(0.0f, 8.0f);
    if (view.file != FileState::None) {
        const bool playing = view.file == FileState::Playing;
        if (big_button(playing ? "\u25a0 Stop file" : "\u25b6 Play file", playing ? STOP_FILL : CONFIRM_FILL, 120.0f))
            ask.action = Action::Tag::PlayFile;
        ImGui::SameLine();
        hint("Tab: switch \u00b7 Space: play the file \u00b7 or play the keys below");
    } else {
        hint("Tab: switch \u00b7 Play the keys below or your keyboard");
    }

    // 2 and 3. What is compared.
    if (c.theirs_layered) text_line(fmt::format("{} has layers: compared with its first layer.", c.name), BODY, DIM);
    gap(4.0f);
    wrapped(compare_count_line(c.differences.size() + (c.hidden_differ ? 1 : 0), c.name), BODY, TEXT);
    gap(4.0f);

    const auto locked = [&](std::string_view knob) {
        return std::find(c.held_back.begin(), c.held_back.end(), knob) != c.held_back.end();
    };

    // 4. All at once.
    const auto free = static_cast<std::size_t>(
        std::count_if(c.differences.begin(), c.differences.end(), [&](const auto& d) { return !locked(d.second); }));
    // Left out when every differing slider is locked or only hidden settings differ, since it
    // would then move nothing.
    if (free > 0) {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImRect r(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x - 12.0f, at.y + 32.0f));
        const float cy = r.GetCenter().y;
        // The rows below use the same insets of 300 and 230 points, so all tracks line up and
        // leave room for texts on both sides.
        const float a = r.Min.x + 300.0f;
        const float b = r.Max.x - 230.0f;
        bool active = false;
        // The sensing area is 8 points wider than the track at each end, the radius of the knob,
        // so the knob can be grabbed at 0 and at 1.
        if (auto t = dragged_to("##all", ImRect(a - 8.0f, r.Min.y + 6.0f, b + 8.0f, r.Max.y - 6.0f), a, b, view.moved,
                                active))
            ask.all = *t;
        const bool hovered = ImGui::IsItemHovered();
        // The rectangle test alone would also answer under another window, so the hovered window
        // is tested too. The result may leave the range, as in 0.98 + 0.05 = 1.03;
        // apply_compare_ask clamps it.
        if (view.wheel != 0 && ImGui::IsMouseHoveringRect(r.Min, r.Max) && ImGui::IsWindowHovered())
            ask.all = c.share + view.wheel * wheel_step;
        ImDrawList* p = painter();
        p->AddRectFilled(r.Min, r.Max, paint(ALL_ROW), 4.0f);
        text_left(p, r.Min.x + 14.0f, cy, fmt::format("All at once ({} not locked)", free), STRONG, TEXT);
        p->AddLine(ImVec2(a, cy), ImVec2(b, cy), paint(TRACK), 3.0f);
        text_left(p, a - 16.0f - width("yours", SIDE_NAME), cy, "yours", SIDE_NAME, YOURS);
        text_left(p, b + 16.0f, cy, c.name, SIDE_NAME, THEIRS);
        const float x = a + static_cast<float>(std::clamp(c.share, 0.0, 1.0)) * (b - a);
        p->AddRectFilled(ImVec2(a, cy - 3.0f), ImVec2(x, cy + 3.0f), paint(THEIRS), 2.0f);
        p->AddCircleFilled(ImVec2(x, cy), 8.0f, paint(hovered || active ? WHITE : KNOB));
        const std::string percent = fmt::format("{:>3.0f}%", c.share * 100.0);
        text_left(p, r.Max.x - 4.0f - width(percent, PERCENT), cy, percent, PERCENT, TEXT);
        // dragged_to moved the cursor to the track, so it is put back below the row. The empty
        // Dummy makes ImGui count the row in the layout.
        ImGui::SetCursorScreenPos(ImVec2(at.x, r.Max.y));
        ImGui::Dummy(ImVec2(r.GetWidth(), 0.0f));
        text_line("Tick a row's lock box to keep it where you set it by hand.", BODY, DIM);
        gap(2.0f);
    }

    // 5. The rows.
    std::size_t headings = 0;
    // Counts changes of group, not distinct names, by the same test the drawing loop uses, so the
    // estimate agrees with the headings drawn. Entries of one group have to be neighbours: A, A, B
    // gives two headings, A, B, A three.
    std::string_view group{};
    for (const auto& [g, knob] : c.differences) {
        if (g != group) ++headings;
        group = g;
    }
    const std::size_t rows = c.differences.size() + (c.hidden_differ ? 1 : 0);
    if (c.hidden_differ) ++headings;
    const float rows_height = compare_rows_height(view.window_height, headings, rows);
    // Without vertical spacing each row takes exactly ROW_HEIGHT, as the height above assumes.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    ImGui::BeginChild("##compare_rows", ImVec2(ImGui::GetContentRegionAvail().x, rows_height), false);
    group = {};
    for (const auto& [g, knob] : c.differences) {
        if (g != group) heading(g);
        group = g;
        // Read without a check, so every name in the differences has to be a known knob.
        const std::size_t index = *Params::index(knob);
        const bool held = locked(knob);
        const double fraction = compare_fraction(c.yours, c.theirs, current, index);
        // Each row uses the IDs "##track" and "##lock"; the knob's name in the ID stack keeps them
        // apart.
        ImGui::PushID(knob.data(), knob.data() + knob.size());
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImRect r(at, ImVec2(at.x + ImGui::GetContentRegionAvail().x - 12.0f, at.y + ROW_HEIGHT));
        const float cy = r.GetCenter().y;
        const float a = r.Min.x + 300.0f;
        const float b = r.Max.x - 230.0f;

        bool active = false;
        if (auto t = dragged_to("##track", ImRect(a - 8.0f, r.Min.y + 4.0f, b + 8.0f, r.Max.y - 4.0f), a, b, view.moved,
                                active))
            ask.row = std::pair{knob, *t};
        const bool over_row = ImGui::IsMouseHoveringRect(r.Min, r.Max) && ImGui::IsWindowHovered();
        // Counts from the place just worked out for this row: at 0.40 one fine step up asks for
        // 0.41, two coarse steps down for 0.30. ask.row holds a single request, so this one
        // replaces a drag of the same frame.
        if (view.wheel != 0 && over_row) ask.row = std::pair{knob, fraction + view.wheel * wheel_step};

        ImGui::SetCursorScreenPos(ImVec2(r.Min.x + 1.0f, cy - 10.0f));
        const ImVec2 box_at = ImGui::GetCursorScreenPos();
        const bool toggled = ImGui::InvisibleButton("##lock", ImVec2(20.0f, 20.0f));
        const bool box_hovered = ImGui::IsItemHovered();
        tip("locked: the row above (All at once) leaves it where you set it");
        // ask.lock and ask.row hold views of the name, not copies, so the name has to outlive the
        // ask. The request is a toggle: applying it twice restores the old state.
        if (toggled) ask.lock = knob;

        ImDrawList* p = painter();
        // Painted after the sensing items, whose state it needs, but before the row's texts and
        // track, which would otherwise be covered.
        if (over_row || active) p->AddRectFilled(r.Min, r.Max, paint(ROW_HOVER), 3.0f);
        const ImVec2 box(box_at.x + 3.0f, box_at.y + 3.0f);
        p->AddRect(box, ImVec2(box.x + 14.0f, box.y + 14.0f), paint(box_hovered ? WHITE : DIM), 2.0f, 0, 1.0f);
        if (held)
            p->AddRectFilled(ImVec2(box.x + 3.0f, box.y + 3.0f), ImVec2(box.x + 11.0f, box.y + 11.0f), paint(GOLD),
                             1.0f);
        text_left(p, r.Min.x + 28.0f, cy, label(knob), ROW_LABEL, held ? GOLD : TEXT);
        const std::string mine = compare_value_text(c.yours, index);
        text_left(p, a - 16.0f - width(mine, NUMBER), cy, mine, NUMBER, YOURS);
        text_left(p, b + 16.0f, cy, compare_value_text(c.theirs, index), NUMBER, THEIRS);
        const float x = a + static_cast<float>(fraction) * (b - a);
        p->AddLine(ImVec2(a, cy), ImVec2(b, cy), paint(TRACK), 2.0f);
        p->AddRectFilled(ImVec2(a, cy - 2.0f), ImVec2(x, cy + 2.0f), paint(THEIRS), 2.0f);
        p->AddCircleFilled(ImVec2(a, cy), 4.0f, paint(YOURS));
        p->AddCircleFilled(ImVec2(b, cy), 4.0f, paint(THEIRS));
        p->AddCircleFilled(ImVec2(x, cy), 6.0f, paint(active || over_row ? WHITE : KNOB));
        const std::string now = fmt::format("{}  {:>3.0f}%", compare_value_text(current, index), fraction * 100.0);
        text_left(p, r.Max.x - 4.0f - width(now, NUMBER), cy, now, NUMBER, fraction > 0.0 ? TEXT : DIM);

        ImGui::SetCursorScreenPos(ImVec2(at.x, r.Max.y));
        ImGui::Dummy(ImVec2(r.GetWidth(), 0.0f));
        ImGui::PopID();
    }
    if (c.hidden_differ) {
        heading("Not on the screen");
        // The buttons of this part need the normal spacing, so the zero spacing is taken off here
        // and pushed again at the end, to match the pop after EndChild.
        ImGui::PopStyleVar();
        // SameLine adds the item spacing, so it is subtracted here: with a spacing of 8 the Dummy
        // is 6 wide and the words start 14 points in.
        ImGui::Dummy(ImVec2(14.0f - ImGui::GetStyle().ItemSpacing.x, 22.0f));
        ImGui::SameLine();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::Dummy(ImVec2(272.0f, 22.0f));
        words_in(painter(), {at.x, at.y, at.x + 272.0f, at.y + 22.0f},
                 "Character seed, and the settings not on the panels", ROW_LABEL, TEXT);
        // One setting still away from the other sound's value is enough for Yours to be lit.
        const bool theirs_now = unseen_taken(c, current);
        ImGui::SameLine();
        if (act("Yours", theirs_now ? SECONDARY_FILL : ON_FILL) && theirs_now) ask.unseen_theirs = false;
        ImGui::SameLine();
        if (act(fmt::format("{}'s", c.name), theirs_now ? ON_FILL : SECONDARY_FILL) && !theirs_now)
            ask.unseen_theirs = true;
        ImGui::SameLine();
        hint("One or the other: a seed has no in-between.");
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    }
    // EndChild has to follow BeginChild whatever that returned, so its result is not looked at.
    ImGui::EndChild();
    ImGui::PopStyleVar();

    // 6. The buttons.
    gap(8.0f);
    // This button and "Compare with another" set ask.action, which apply_compare_ask does not
    // read. The two between them set flags that it carries out, and for a new preset it ends the
    // compare before it runs SavePreset.
    if (act("Keep and close", CONFIRM_FILL)) ask.action = Action::Tag::Escape;
    tip("The sliders stay as set here. Undo afterwards takes them all back.");
    ImGui::SameLine();
    if (act("Put all back", SECONDARY_FILL)) ask.put_back = true;
    tip("Every slider back to yours, as when this was opened.");
    ImGui::SameLine();
    if (act("Save as new preset\u2026", SECONDARY_FILL)) ask.save_new = true;
    ImGui::SameLine();
    if (act("Compare with another\u2026", SECONDARY_FILL)) ask.action = Action::Tag::CompareWith;
    ImGui::SameLine();
    hint("Esc: keep and close");
    return ask;
}

}  // namespace korvane::live::gui
