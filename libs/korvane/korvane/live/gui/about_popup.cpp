/*
 * Draws the About pop-up and acts on what is pressed in it. about_body lays out one frame and
 * hands back at most one press; Gui::about_popup carries that press out only once PopUp::show has
 * returned, so nothing changes the dialog while its body is being drawn. Whether "Copied" shows
 * and whether the credits are open is kept in app.dialog, and the body is told of both afresh each
 * frame. credit_rows and credits_height supply the rows and the height of the scrolling credits
 * area.
 */
#include "korvane/live/gui/about_popup.hpp"

#include <imgui.h>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "korvane/live/gui/gui.hpp"
#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane/product/maker.hpp"
#include "korvane/product/product.hpp"
#include "korvane_base/version.hpp"

namespace korvane::live::gui {
namespace {

constexpr Font NAME{28.0f, Family::Strong};
constexpr Font LINE{14.0f, Family::Proportional};
constexpr Font COPIED{13.0f, Family::Proportional};
constexpr Font CREDIT{12.5f, Family::Proportional};
constexpr Colour LINK{98, 170, 245};
constexpr Colour CREDITS_PANEL{16, 18, 22};
// The output_mode value that makes the credits end with the trademark row.
constexpr std::uint32_t HOST_MODE = 3;

// Shown in this order. The size is written out, so a row added or removed here needs the number
// changed too: too many rows do not compile, and too few leave blank ones at the end. The views
// point at string literals, which is why copies of the rows stay valid for as long as the program
// runs.
constexpr std::array<Credit, 18> CREDITS{{
    {"The strings, the amp and its speaker cabinet are modeled, not recorded: they play no samples or impulse "
     "responses. The programs are built on these libraries, as Debian ships them:",
     std::nullopt},
    {"Dear ImGui, the window's toolkit, by Omar Cornut and contributors, under the MIT licence:",
     "https://github.com/ocornut/imgui/blob/master/LICENSE.txt"},
    {"SDL 2, the window, its input and the clipboard, by Sam Lantinga and contributors, under the zlib licence:",
     "https://www.libsdl.org/license.php"},
    {"FFmpeg's libavcodec, libavformat and libavutil, the song videos' encoders and files, under the GNU LGPL 2.1 or "
     "later:",
     "https://ffmpeg.org/legal.html"},
    {"RtMidi and RtAudio, MIDI ports and the sound card through ALSA, by Gary P. Scavone, under their own MIT-style "
     "licence.",
     std::nullopt},
    {"libFLAC, the recordings and renders, by Josh Coalson and the Xiph.Org Foundation, under the BSD licence:",
     "https://xiph.org/flac/license.html"},
    {"FFTW 3, the room's and the measurements' transforms, by Matteo Frigo and Steven G. Johnson, under the GNU GPL "
     "2 or later:",
     "https://www.fftw.org/doc/License-and-Copyright.html"},
    {"ICU, letters and their cases in every language, by the Unicode Consortium, under the Unicode licence:",
     "https://www.unicode.org/license.txt"},
    {"FreeType, the videos' lettering, by David Turner, Robert Wilhelm and Werner Lemberg, under the FreeType "
     "licence:",
     "https://freetype.org/license.html"},
    {"Also libpng, libjpeg-turbo, libexif, zlib, ALSA's library, {fmt} and JSON for Modern C++, each under its own "
     "free licence.",
     std::nullopt},
    {"Fonts carried in this program:", std::nullopt},
    {"DejaVu Sans, by Bitstream and the DejaVu fonts team, under the Bitstream Vera licence.", std::nullopt},
    {"DejaVu Sans Bold, by Bitstream and the DejaVu fonts team, under the Bitstream Vera licence.", std::nullopt},
    {"DejaVu Sans Mono, by Bitstream and the DejaVu fonts team, under the Bitstream Vera licence.", std::nullopt},
    {"Manrope SemiBold, by Mikhail Sharanda, under the SIL Open Font License 1.1.", std::nullopt},
    {"Manrope ExtraBold, by Mikhail Sharanda, under the SIL Open Font License 1.1.", std::nullopt},
    {"ProggyClean, by Tristan Grimmer, under the MIT licence.", std::nullopt},
    {"The window writes in DejaVu, the song videos in Manrope; ProggyClean comes with the window's toolkit, for a "
     "letter the others lack.",
     std::nullopt},
}};

// ImGui's style colours run from 0 to 1, not from 0 to 255: the panel's red of 16 becomes about
// 0.063.
ImVec4 float_colour(Colour c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

// A web address that opens on a click, underlined while the pointer is on it.
bool link(std::string_view address, Font font) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // InvisibleButton does not accept a zero width, so an empty address still gets one point.
    const float w = std::max(width(address, font), 1.0f);
    // All links share the label "##link", so the address is what tells their ids apart. The same
    // address twice in one window would clash.
    ImGui::PushID(address.data(), address.data() + address.size());
    const bool clicked = ImGui::InvisibleButton("##link", ImVec2(w, font.size + 2.0f));
    ImGui::PopID();
    // This asks about the item submitted last, so no other item may come between the button and
    // this line.
    const bool over = ImGui::IsItemHovered();
    ImDrawList* p = painter();
    // The row is two points taller than the font: at size 14 it is 16 high, the text is centred 8
    // down and the underline lies 15 down.
    const float cy = at.y + (font.size + 2.0f) / 2.0f;
    text_left(p, at.x, cy, address, font, LINK);
    if (over) {
        p->AddLine(ImVec2(at.x, at.y + font.size + 1.0f), ImVec2(at.x + w, at.y + font.size + 1.0f), paint(LINK), 1.0f);
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    return clicked;
}

std::optional<AboutPress> about_body(bool copied, bool credits, bool host) {
    std::optional<AboutPress> press;
    // The first press of a frame wins and later ones are dropped, so the caller has a single thing
    // to do.
    const auto take = [&](AboutPress p) {
        if (!press) press = std::move(p);
    };
    gap(6.0f);
    // Without an icon an empty item of the same size holds its place, so the name beside it does
    // not move.
    if (void* tex = icon())
        ImGui::Image(tex, ImVec2(64.0f, 64.0f));
    else
        ImGui::Dummy(ImVec2(64.0f, 64.0f));
    ImGui::SameLine(0.0f, 14.0f);
    text_line(product::current().name, NAME, TEXT);
    gap(10.0f);
    text_line(fmt::format("Version {}", korvane_base::VERSION), LINE, TEXT);
    text_line(product::MAKER_NOTICE, LINE, TEXT);
    if (link(product::WEB_PAGE, LINE)) take({AboutPress::Kind::Open, std::string(product::WEB_PAGE)});
    gap(14.0f);

    if (act("Copy details", SECONDARY_FILL)) take({AboutPress::Kind::CopyDetails});
    // The tooltip belongs to the item drawn last, so this test has to follow the Copy details
    // button directly.
    if (ImGui::IsItemHovered())
        tooltip("The version, this build, the system and how it is playing, as text for a fault report.");
    ImGui::SameLine();
    if (act("Credits", credits ? ON_FILL : SECONDARY_FILL)) take({AboutPress::Kind::Credits});
    if (copied) {
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        text_line("Copied", COPIED, GREEN_LIGHT);
    }
    // Close sits at the row's right end.
    const float close_width = width("Close", {13.0f, Family::Proportional}) + 26.0f;
    // SameLine takes a distance from the window's left edge: the content's right end less the
    // button's width. The max keeps Close from starting left of the cursor when the window is
    // narrower than the button.
    ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - close_width, ImGui::GetCursorPosX()));
    if (act("Close", SECONDARY_FILL)) take({AboutPress::Kind::Close});
    gap(8.0f);

    // Leaving here comes before any style is pushed, so there is nothing to pop on this path.
    if (!credits) {
        hint("Esc: close");
        return press;
    }
    ImGui::PushStyleColor(ImGuiCol_ChildBg, float_colour(CREDITS_PANEL));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
    // Width 0 takes all the width that is left. The 16 added to the height makes up for the 8
    // points of padding above and below, and the flag is needed because a child without a border
    // otherwise ignores WindowPadding.
    ImGui::BeginChild("##credits", ImVec2(0.0f, credits_height(ImGui::GetIO().DisplaySize.y) + 16.0f), false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    for (const Credit& row : credit_rows(host)) {
        wrapped(row.text, CREDIT, DIM);
        // The link is drawn by the call inside this condition, so a row without an address shows
        // its text alone.
        if (row.address && link(*row.address, CREDIT)) take({AboutPress::Kind::Open, std::string(*row.address)});
        gap(3.0f);
    }
    // EndChild has to follow BeginChild whatever that returned, and the pops must match the three
    // variables and the one colour pushed above.
    ImGui::EndChild();
    ImGui::PopStyleVar(3);
    ImGui::PopStyleColor();
    return press;
}

}  // namespace

// Hands out a fresh copy, so the extra row for the plug-in never reaches the shared table.
std::vector<Credit> credit_rows(bool host) {
    std::vector<Credit> rows(CREDITS.begin(), CREDITS.end());
    if (host) rows.push_back({"VST is a registered trademark of its owner.", std::nullopt});
    return rows;
}

// 220 points are set aside for the rest of the pop-up. A body limit of 500 leaves 280 and is cut
// to 220, 350 gives 130, and 250 leaves 30 and is raised to 80.
float credits_height(float height) { return std::clamp(PopUp::body_limit(height) - 220.0f, 80.0f, 220.0f); }

void Gui::about_popup(Pending& pending) {
    App& app = *app_;
    // The About dialog must be the open one, as the result is dereferenced unchecked. It is copied
    // because the Credits case below replaces app.dialog while the old values are still needed.
    const Dialog::About about = *app.dialog->as<Dialog::About>();
    const bool host = app.output_mode == HOST_MODE;
    const auto shown = PopUp::show("", {.width = 600.0f}, [&] { return about_body(about.copied, about.second, host); });
    if (!shown.result) {
        // A click on the shade counts only in a frame without a press in the body.
        if (shown.shade_clicked) pending.escape();
        return;
    }
    switch (shown.result->kind) {
        case AboutPress::Kind::CopyDetails: pending.run(Action::of(Action::Tag::CopyDetails)); break;
        case AboutPress::Kind::Credits:
            // Opens or folds the credits by swapping in a new dialog value, carrying the "Copied"
            // mark over.
            app.dialog = Dialog{Dialog::About{.copied = about.copied, .second = !about.second}};
            break;
        case AboutPress::Kind::Close: pending.escape(); break;
        case AboutPress::Kind::Open:
            // A failure to open goes to the status line; the pop-up stays open either way.
            if (auto opened = app.open_target(shown.result->address); !opened) app.status = opened.error();
            break;
    }
}

}  // namespace korvane::live::gui
