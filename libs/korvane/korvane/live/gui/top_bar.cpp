/*
 * Draws the bar along the top of the screen and turns the clicks on it into at most one action.
 * top_bar places the preset and input controls from the left, each group moving x on for the next,
 * and the output and delay controls from the right edge inwards. Clicks are gathered while the
 * controls are drawn, and top_bar_action chooses among them afterwards. With the host output, the
 * MIDI, OSC, file, output and delay controls are left out.
 */
#include <imgui.h>

#include <algorithm>
#include <array>
#include <span>

#include <fmt/format.h>

#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/product/product.hpp"

namespace korvane::live::gui::screen_parts {
namespace {

constexpr std::array<std::string_view, 4> OUTPUT_NAMES{"Shared", "Exclusive", "Silent", "Host"};

// A preset arrow: its own fill and triangle, so that a disabled arrow neither lights nor acts.
bool arrow(Id id, float left, float cy, bool next, bool enabled, std::string_view hover) {
    const Rect r{left, cy - 11, left + 22, cy + 11};
    ImGui::BeginDisabled(!enabled);
    const Sensed s = area(id, r);
    // The disabled area ends before the painting, so paint does not fade the arrow: a disabled one
    // differs from one at rest only in its grey triangle.
    ImGui::EndDisabled();
    if (enabled && s.hovered) tooltip(hover);
    const Colour fill = !enabled ? BUTTON : s.held ? BUTTON_PRESSED : s.hovered ? BUTTON_HOVERED : BUTTON;
    ImDrawList* p = painter();
    p->AddRectFilled({r.x0, r.y0}, {r.x1, r.y1}, paint(fill), 4.0f);
    const float cx = left + 11;
    const float tip = next ? cx + 3.5f : cx - 3.5f;
    const float base = next ? cx - 3.0f : cx + 3.0f;
    p->AddTriangleFilled({tip, cy}, {base, cy - 5}, {base, cy + 5}, paint(enabled ? TEXT : Colour{80, 80, 80}));
    return enabled && s.clicked;
}

}  // namespace

void top_bar(Gui& gui, Rect c) {
    App& app = gui.app();
    const bool host = app.output_mode == HOST_OUTPUT;
    ImDrawList* p = painter();
    const float cy = c.y0 + 17;
    p->AddRectFilled({c.x0, c.y0}, {c.x1, c.y0 + 34}, paint(BAR));
    if (void* tex = icon()) p->AddImage(tex, {c.x0 + 12, cy - 11}, {c.x0 + 34, cy + 11});
    const std::string_view title = product::current().name;
    text_left(p, c.x0 + 41, cy, title, STRONG_15, TEXT);
    float x = c.x0 + 41 + width(title, STRONG_15) + 22;

    // Every control clicked in this frame; the one with precedence acts, once, at the end.
    std::array<TopControl, 10> clicked{};
    // offer does not check the bound: the ten places match the ten offers below, so a further
    // control needs a larger array.
    std::size_t clicks = 0;
    const auto offer = [&](TopControl control) { clicked[clicks++] = control; };
    // Draws the words at x and returns where their control starts, 6 points past them. x is
    // captured by reference, so each group must move it on before the next label.
    const auto label = [&](std::string_view text) {
        text_left(p, x, cy, text, WORDS_12, DIM);
        return x + width(text, WORDS_12) + 6;
    };

    {
        const float left = label("Preset");
        const std::string shown = app.changed() ? app.preset_name + " *" : app.preset_name;
        if (chooser("Preset", {left, cy - 11, left + 170, cy + 11}, shown, TEXT))
            offer(TopControl::Preset);
        const float right = left + 170;
        if (arrow("preset previous", right + 4, cy, false, app.has_prev, "Previous preset (Alt+Page Up)"))
            offer(TopControl::PreviousPreset);
        if (arrow("preset next", right + 30, cy, true, app.has_next, "Next preset (Alt+Page Down)"))
            offer(TopControl::NextPreset);
        // The arrows end 26 and 52 points past the chooser, so 66 leaves the same 14-point gap as
        // after MIDI in and OSC.
        x = right + 66;
    }
    if (!host) {
        {
            const float left = label("MIDI in");
            const std::string_view name = app.midi_in ? std::string_view(app.midi_in->second) : "None";
            if (chooser("MIDI in", {left, cy - 11, left + 140, cy + 11}, name, TEXT))
                offer(TopControl::MidiIn);
            x = left + 140 + 14;
        }
        {
            const float left = label("OSC");
            const std::string port = app.osc_in ? fmt::format("{}", app.osc_port) : "Off";
            if (button("osc", {left, cy - 11, left + 50, cy + 11}, port, BUTTON, app.osc_in ? TEXT : AMBER))
                offer(TopControl::Osc);
            x = left + 50 + 14;
        }
        {
            const float left = label("File");
            const std::string name =
                app.file_play ? app.file_play->path.filename().string() : std::string("No file");
            // The delay and output group takes 300 points plus the widths of its two labels, hence
            // the 388 kept free on the right. With c.x1 at 1200 and left at 700 the chooser is 112
            // wide; it never goes below 70 or above 200.
            const float w = std::max(70.0f, std::min(200.0f, c.x1 - 388 - left));
            if (chooser("File", {left, cy - 11, left + w, cy + 11}, name, TEXT))
                offer(TopControl::File);
        }
    }

    if (button("fine", {c.x1 - 60, cy - 11, c.x1 - 8, cy + 11}, "Fine", app.fine ? BLUE : BUTTON,
               app.fine ? Colour{0, 0, 0} : DIM))
        offer(TopControl::Fine);

    if (!host) {
        const Rect output{c.x1 - 170, cy - 11, c.x1 - 74, cy + 11};
        // A mode above 3 shows the last name instead of reading past the array.
        if (chooser("output", output, OUTPUT_NAMES[std::min<std::size_t>(app.output_mode, 3)], TEXT))
            offer(TopControl::Output);
        const float output_label = output.x0 - 6 - width("Output", WORDS_12);
        text_left(p, output_label, cy, "Output", WORDS_12, DIM);
        const float plus_right = output_label - 14;
        if (button("delay+", {plus_right - 22, cy - 11, plus_right, cy + 11}, "+", BUTTON, TEXT))
            offer(TopControl::DelayMore);
        const float gap_right = plus_right - 22;
        text_centred(p, gap_right - 30, cy, fmt::format("{:.0f} ms", app.delay * 1000.0), MONO_12_5, TEXT);
        const float minus_right = gap_right - 60;
        if (button("delay-", {minus_right - 22, cy - 11, minus_right, cy + 11}, "\u2212", BUTTON, TEXT))
            offer(TopControl::DelayLess);
        text_left(p, minus_right - 22 - 6 - width("Delay", WORDS_12), cy, "Delay", WORDS_12, DIM);
    }
    // Only the filled part of the array is passed on, since the remaining entries are zero values
    // and not clicks. Acting last means the whole bar was drawn from one state of app.
    if (const auto action = top_bar_action(std::span(clicked).first(clicks))) app.run_action(*action);
}

}  // namespace korvane::live::gui::screen_parts
