/*
 * Draws the video box for one frame and changes its choices in place. `box_ui` first takes in
 * finished dialog answers, then visits the box's stage and lets one function draw it, whose return
 * value is the button pressed, if any. The idle stage is a two-column table built from the row
 * helpers; it shows the position, note colour and preview rows only while there is a picture with
 * a thumbnail. Dialogs are started from the rows and leave a receiver in the box, which delivers
 * the answer on a later frame and meanwhile keeps a second dialog of its kind from opening.
 */
#include "korvane/video/hand/ui/box_ui.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include "korvane/browse/browse.hpp"
#include "korvane/desktop/known_folders.hpp"
#include "korvane/desktop/shell.hpp"
#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane/live/gui/widgets.hpp"
#include "korvane/product/maker.hpp"
#include "korvane/product/product.hpp"
#include "korvane/text/lossy_utf8.hpp"
#include "korvane/video/backdrop/backdrop.hpp"
#include "korvane/video/hand/news.hpp"
#include "korvane/video/hand/ui/look.hpp"

namespace korvane::video::hand {
namespace {

using namespace std::chrono_literals;
using live::gui::act;
using live::gui::hint;
using ui::choice;
using ui::gap;
using ui::say;

// Where the maker's page is, as the "Made with" lines name it: the address without its scheme.
constexpr std::string_view MAKER_ADDRESS = product::WEB_PAGE.substr(product::WEB_PAGE.find("//") + 2);

// The dialogs answer on their own threads; their answers are looked for each frame, and the
// window comes back soon while one is due.
void take_answers(VideoBox& box) {
    auto& toolkit = live::gui::kit::Toolkit::current();
    if (box.colour_answer) {
        auto polled = box.colour_answer->try_receive();
        if (std::holds_alternative<chan::Waiting>(polled)) {
            toolkit.wish(100ms);
        } else {
            // Two things can be missing: the outer test fails when the channel ended without an
            // answer, the inner one when the dialog answered with no colour. Either way the
            // choices stay as they were.
            if (auto* answer = std::get_if<std::optional<std::array<std::uint8_t, 3>>>(&polled); answer && *answer) {
                box.choices.note = NoteColour{Way::Picker, **answer};
                box.choices.keep_for_picture();
            }
            // Dropped after any outcome but waiting, since a receiver left here would block the
            // next dialog.
            box.colour_answer.reset();
        }
    }
    if (box.picture_answer) {
        auto polled = box.picture_answer->try_receive();
        if (std::holds_alternative<chan::Waiting>(polled)) {
            toolkit.wish(100ms);
        } else {
            if (auto* answer = std::get_if<std::optional<std::filesystem::path>>(&polled); answer && *answer) {
                // Decoded once here to check it, so that a picture that cannot be shown never
                // replaces one that can.
                if (auto opened = backdrop::open(**answer); opened) {
                    box.choices.picture = std::move(**answer);
                    box.picture_problem.reset();
                    box.choices.bring_back();
                } else {
                    // The former picture stays chosen; `idle` shows this message below the table
                    // until a good picture or "None" clears it.
                    box.picture_problem = std::move(opened.error());
                }
            }
            box.picture_answer.reset();
        }
    }
}

// The default theme leaves the switch and shares the last return, so a value outside the
// enumeration also reads "Dark".
std::string_view theme_word(draw::ThemeName theme) {
    switch (theme) {
        case draw::ThemeName::Warm:
            return "Warm";
        case draw::ThemeName::Light:
            return "Light";
        case draw::ThemeName::Quarn:
            break;
    }
    return "Dark";
}

void row_label(std::string_view label) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    // An empty label still starts a row and moves to the second column, which lines its controls
    // up under the fields above.
    if (!label.empty()) {
        ImGui::AlignTextToFramePadding();
        say(label, 13.5f, ui::LABEL);
    }
    ImGui::TableSetColumnIndex(1);
}

void text_field(const char* id, std::string& text, const char* hint_text = nullptr) {
    ImGui::SetNextItemWidth(440.0f);
    if (hint_text)
        ImGui::InputTextWithHint(id, hint_text, &text);
    else
        ImGui::InputText(id, &text);
}

// "None" is handled before the name is drawn, so the name disappears in the same frame. The button
// with the file name only shows what is chosen; its press is ignored.
void picture_row(VideoBox& box, const Asks& asks) {
    auto& c = box.choices;
    if (choice("None", !c.picture)) {
        c.picture.reset();
        box.picture_problem.reset();
    }
    if (c.picture) {
        ImGui::SameLine();
        choice(text::lossy_utf8(c.picture->filename().native()), true);
    }
    ImGui::SameLine();
    // `act` comes first in the condition because it also draws the button: tested later, the
    // button would vanish while a dialog is open.
    if (act("Choose picture\u2026", ui::ACTION) && !box.picture_answer && asks.picture) {
        std::optional<std::filesystem::path> start;
        // With an error code the folder check doesn't throw on a folder that can't be read; the
        // dialog then starts in the pictures folder.
        std::error_code ec;
        if (c.picture && std::filesystem::is_directory(c.picture->parent_path(), ec))
            start = c.picture->parent_path();
        else
            start = desktop::pictures_folder();
        box.picture_answer = asks.picture(std::move(start));
    }
}

// Draws the form and returns the button pressed. Edits go straight into the box, so "Make" carries
// no data of its own, and "Cancel" leaves the edits in place.
std::optional<std::uint8_t> idle(VideoBox& box, std::string_view midi_name, const Asks& asks) {
    auto& c = box.choices;
    const std::string_view product = product::current().name;
    // The length is worked out afresh each frame from `c.card`, whose checkbox comes further down,
    // so a change there reaches this line in the next frame.
    say(fmt::format("{} \u00b7 the whole song: the video is {} long", midi_name, video_length(box.seconds, c.card)),
        13.0f, ui::HINT);
    gap(8.0f);
    // The credit as the video will carry it: the composing program's too when it asked.
    const std::string credit =
        box.request.from_composer ? fmt::format("Tessaly + {}", product) : std::string(product);

    // Pushed outside the `if` and popped after it, because `BeginTable` may return false;
    // `EndTable` belongs only to the true case.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(6.0f, 4.0f));
    if (ImGui::BeginTable("video-rows", 2, ImGuiTableFlags_SizingFixedFit)) {
        row_label("Title");
        text_field("##title", box.title);
        row_label("Under the title");
        text_field("##second", c.second, "Your name or channel (optional)");

        row_label("Colors");
        static constexpr draw::ThemeName THEMES[] = {draw::ThemeName::Quarn, draw::ThemeName::Warm,
                                                     draw::ThemeName::Light};
        for (std::size_t i = 0; i < 3; ++i) {
            if (i) ImGui::SameLine();
            if (choice(theme_word(THEMES[i]), c.theme == THEMES[i])) c.theme = THEMES[i];
        }
        row_label("Shape");
        if (choice("Tall, for phones", !c.landscape)) c.landscape = false;
        ImGui::SameLine();
        if (choice("Wide, for video sites", c.landscape)) c.landscape = true;

        row_label("Background");
        picture_row(box, asks);
        hint("A JPEG or PNG photo. It fills the space behind the falling notes; the title and the keyboard stay on "
             "the plain background.");

        if (c.picture) {
            if (const Thumb* thumb = box.thumb()) {
                const Fit fit = thumb->fit();
                row_label("Picture position");
                // Each shape keeps its own position, so switching between tall and wide doesn't
                // disturb the other's setting.
                std::int64_t& kept = c.landscape ? c.position_wide : c.position_tall;
                // The row edits a copy, so that a real change can be told from a mere redraw and
                // `keep_for_picture` runs only for a change.
                std::int64_t position = kept;
                if (fit == Fit::UpDown)
                    position_row("Top", "Bottom", position, fit);
                else
                    position_row("Left", "Right", position, fit);
                if (position != kept) {
                    kept = std::clamp<std::int64_t>(position, 0, 1000);
                    c.keep_for_picture();
                }
                row_label("Note color");
                note_row(box, asks);
                // No label: the preview goes in the second column, under the note colour buttons.
                row_label("");
                // Read again after `note_row`, so a way pressed in this frame already decides
                // whether the preview takes clicks. No stored note counts as the theme's colours.
                const Way way = c.note ? c.note->way : Way::Theme;
                copy_ui(box, way == Way::Eyedropper);
                if (way == Way::Eyedropper) {
                    hint("Click or drag over the picture to take a color from it.");
                } else if (way == Way::Theme) {
                    hint(fmt::format("The notes in {}'s three colors, as without a picture.", theme_word(c.theme)));
                }
            }
        }

        row_label("");
        ImGui::Checkbox("Show a progress bar at the top", &c.bar);
        hint("A line under the title that fills as the song plays, for players that show no timeline of their own.");
        // ImGui derives a checkbox's identity from its label; the different opening words keep
        // this one apart from the next.
        ImGui::Checkbox(fmt::format("Show \u201cMade with {}\u201d and {} along the bottom", credit, MAKER_ADDRESS).c_str(),
                        &c.tag);
        ImGui::Checkbox(fmt::format("End with \u201cMade with {}\u201d and {} for 3 seconds", credit, MAKER_ADDRESS).c_str(),
                        &c.card);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();

    gap(4.0f);
    if (box.picture_problem) say(*box.picture_problem, 13.0f, ui::WARNING, true);
    say(c.landscape
            ? fmt::format("Saved in the videos folder in Documents/{}, as an .mp4 for video sites and web pages.", product)
            : fmt::format("Saved in the videos folder in Documents/{}, as an .mp4 for phone video apps.", product),
        13.0f, ui::HINT, true);
    gap(8.0f);
    std::optional<std::uint8_t> press;
    if (act("Make", ui::GO)) press = static_cast<std::uint8_t>(Press::Make);
    ImGui::SameLine();
    // This "Cancel" reports `Keep`, while "Cancel video" in the running stage reports `Stop`; the
    // two must not be exchanged.
    if (act("Cancel", ui::ACTION)) press = static_cast<std::uint8_t>(Press::Keep);
    ImGui::SameLine();
    hint("Tab: next \u00b7 Enter: make \u00b7 Esc: cancel");
    return press;
}

// Shows the figures already held in the stage and reports a press. "Close" and "Cancel video"
// return different values, because closing lets the job go on.
std::optional<std::uint8_t> running(const Stage::Running& stage, std::string_view midi_name) {
    // An empty `left` drops the comma too, so at 45 percent the line ends in "45%".
    say(fmt::format("Making your video of {}\u2026 {}%{}", midi_name, stage.percent,
                    stage.left.empty() ? std::string() : ", " + stage.left),
        14.0f, ui::LABEL);
    gap(8.0f);
    // 45 percent fills 0.45 of the bar, and anything above 100 is held at full. The empty overlay
    // text keeps ImGui from writing its own percentage on the bar.
    ImGui::ProgressBar(std::min(1.0f, stage.percent / 100.0f), ImVec2(560.0f, 0.0f), "");
    std::optional<std::uint8_t> press;
    if (act("Cancel video", ui::ACTION)) press = static_cast<std::uint8_t>(Press::Stop);
    ImGui::SameLine();
    if (act("Close", ui::ACTION)) press = static_cast<std::uint8_t>(Press::Close);
    ImGui::SameLine();
    hint("Close: the video goes on, and Make video\u2026 shows how far it is");
    return press;
}

std::optional<std::uint8_t> failed(const Stage::Failed& stage) {
    say("The video wasn't made", 15.0f, ui::LABEL);
    gap(6.0f);
    say(stage.message, 13.5f, ui::WARNING, true);
    gap(8.0f);
    std::optional<std::uint8_t> press;
    if (act("Close", ui::ACTION)) press = static_cast<std::uint8_t>(Press::Close);
    ImGui::SameLine();
    hint("Esc: close");
    return press;
}

}  // namespace

const Asks& Asks::system() {
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid as a default argument.
    static const Asks asks{
        .picture = [](std::optional<std::filesystem::path> start) { return browse::open_box(browse::picture_kind(std::move(start))); },
        .colour = [](std::array<std::uint8_t, 3> start) { return browse::colour(start); },
        .copy = [](std::string_view text) { return desktop::copy(text); },
    };
    return asks;
}

std::optional<std::uint8_t> box_ui(VideoBox& box, const Asks& asks) {
    // An invisible item that reserves 600 units of width, so a stage with short lines doesn't make
    // the content narrower.
    ImGui::Dummy(ImVec2(600.0f, 0.0f));
    const std::string midi_name = text::lossy_utf8(box.request.midi.filename().native());
    // Runs before the drawing, so an answer shows in this same frame, and in every stage, so a
    // dialog left open when the stage changes is still heard.
    take_answers(box);
    ImGui::PushID("video-box");
    // The last branch takes whatever is not one of the three named stages. A new stage type must
    // get its own branch, or it is passed to `failed`, which accepts only `Stage::Failed`.
    std::optional<std::uint8_t> press = std::visit(
        [&](auto& stage) -> std::optional<std::uint8_t> {
            using T = std::decay_t<decltype(stage)>;
            if constexpr (std::is_same_v<T, Stage::Idle>) {
                return idle(box, midi_name, asks);
            } else if constexpr (std::is_same_v<T, Stage::Running>) {
                return running(stage, midi_name);
            } else if constexpr (std::is_same_v<T, Stage::Saved>) {
                return saved_ui("Video saved", stage.path, std::nullopt, box.copy, "Open", asks);
            } else {
                return failed(stage);
            }
        },
        box.stage.now);
    ImGui::PopID();
    return press;
}

// Works from a copy of the note taken at the start, so a press changes the stored choice at once
// while the selection and swatch drawn here follow in the next frame.
void note_row(VideoBox& box, const Asks& asks) {
    auto& c = box.choices;
    // Without a stored note the colour is black, which is then also where the colour dialog
    // starts.
    const NoteColour now = c.note.value_or(NoteColour{Way::Theme, {0, 0, 0}});
    struct Button {
        std::string_view label;
        Way way;
    };
    static constexpr Button BUTTONS[] = {
        {"From the picture", Way::Eyedropper}, {"Choose color\u2026", Way::Picker}, {"From Colors", Way::Theme}};
    bool first = true;
    for (const auto& b : BUTTONS) {
        if (!first) ImGui::SameLine();
        first = false;
        if (choice(b.label, now.way == b.way)) {
            // The colour is carried over when the way changes, even to the theme's, so switching
            // back finds the last one again.
            c.note = NoteColour{b.way, now.colour};
            c.keep_for_picture();
            // The way is already set to `Picker` here; if the dialog ends without a colour, the
            // old colour stays under that way.
            if (b.way == Way::Picker && !box.colour_answer && asks.colour) box.colour_answer = asks.colour(now.colour);
        }
    }
    if (now.way != Way::Theme) {
        ImGui::SameLine();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The swatch is 20 high with 3 above and 3 below, which makes the 26 of the `Dummy`.
        // Drawing to the list moves no layout, so the `Dummy` claims the space.
        const float y = at.y + 3.0f;
        ImDrawList* p = ImGui::GetWindowDrawList();
        p->AddRectFilled(ImVec2(at.x, y), ImVec2(at.x + 28.0f, y + 20.0f),
                         live::gui::paint({now.colour[0], now.colour[1], now.colour[2]}), 3.0f);
        p->AddRect(ImVec2(at.x, y), ImVec2(at.x + 28.0f, y + 20.0f), live::gui::paint(ui::HINT), 3.0f, 0, 1.0f);
        ImGui::Dummy(ImVec2(28.0f, 26.0f));
    }
}

// Edits `position` in place by slider, keys or button, each acting on what the one before left.
// The caller compares the value before and after to notice a change.
void position_row(std::string_view start, std::string_view end, std::int64_t& position, Fit fit) {
    const bool exact = fit == Fit::Exact;
    ImGui::PushID("position");
    ImGui::AlignTextToFramePadding();
    say(start, 13.5f, ui::LABEL);
    ImGui::SameLine();
    ImGui::BeginDisabled(exact);
    // Taken inside the pushed "position" scope, so it equals the slider's own identity; it is the
    // key for the remembered focus.
    const ImGuiID id = ImGui::GetID("##slider");
    // The clamp only serves the display: `position` is written back when the slider moves, not by
    // drawing it.
    int value = static_cast<int>(std::clamp<std::int64_t>(position, 0, 1000));
    ImGui::SetNextItemWidth(300.0f);
    if (ImGui::SliderInt("##slider", &value, 0, 1000, "%d", ImGuiSliderFlags_AlwaysClamp)) position = value;
    // The slider keeps the keyboard from the click that took it until a click elsewhere.
    ImGuiStorage* kept = ImGui::GetStateStorage();
    bool focused = kept->GetBool(id, false);
    // The item queries refer to the last item drawn, so they must follow the slider before
    // anything else is added.
    if (ImGui::IsItemActivated())
        focused = true;
    else if (ImGui::IsMouseClicked(0) && !ImGui::IsItemHovered())
        focused = false;
    // A focus kept from an earlier picture would otherwise let the arrow keys move a position that
    // has no effect.
    if (exact) focused = false;
    kept->SetBool(id, focused);
    if (focused) {
        // `IsKeyPressed` repeats by default, so a held arrow key goes on moving. Right and Down
        // are added together: both in one frame give `forward` = 2.
        const auto pressed = [](ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key)) ? 1 : 0; };
        const int forward = pressed(ImGuiKey_RightArrow) + pressed(ImGuiKey_DownArrow);
        const int back = pressed(ImGuiKey_LeftArrow) + pressed(ImGuiKey_UpArrow);
        const bool home = pressed(ImGuiKey_Home) != 0, finish = pressed(ImGuiKey_End) != 0;
        if (forward || back || home || finish) position = position_keys(position, forward, back, home, finish);
    }
    ImGui::EndDisabled();
    ImGui::SameLine();
    say(end, 13.5f, ui::LABEL);
    if (!exact) {
        ImGui::SameLine();
        // The middle of the 0 … 1000 range; not offered for an exact fit, where there is nothing
        // to move.
        if (act("Center", ui::ACTION)) position = 500;
    }
    hint(exact ? "The whole picture is shown." : "Choose which part of the picture the video shows.");
    ImGui::PopID();
}

}  // namespace korvane::video::hand
