/*
 * Draws the slot's mix settings as a grid of label, control and hint, and turns a click into a
 * LayerEdit. slot_layers measures the labels and controls first to fix the columns, then draws row
 * by row at a y it tracks itself. Presses pass through one collector that keeps the first of the
 * frame. Nothing here alters the mix: the edit goes back to the caller, and the controls show a
 * change once the caller passes in a changed record.
 */
#include "korvane/live/gui/slot_layers.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include <fmt/format.h>

#include "korvane/live/app.hpp"
#include "korvane/live/gui/kit/toolkit.hpp"
#include "korvane/live/gui/pop_up.hpp"
#include "korvane/live/gui/popup_colours.hpp"
#include "korvane/live/gui/tick_box.hpp"

namespace korvane::live::gui {
namespace {

using Kind = LayerEdit::Kind;

constexpr std::uint16_t ALL = 0xFFFF;
constexpr float COLUMN_GAP = 16.0f;
constexpr float ROW_GAP = 10.0f;
constexpr float TICK_HEIGHT = 20.0f;
constexpr float BUTTON_HEIGHT = 26.0f;
constexpr float VALUE_WIDTH = 70.0f;
constexpr Font TICK_TEXT{12.5f, Family::Proportional};
constexpr Font VALUE{13.0f, Family::Monospace};
constexpr std::string_view MINUS = "\u2212";

float act_width(std::string_view label) { return width(label, BODY) + 26.0f; }

// Channels count from 0 in the code and from 1 on screen: index 0 reads "1", padded to two
// characters, and index 9 reads "10".
std::string channel_text(std::size_t c) { return fmt::format("{:<2}", c + 1); }

float channel_row_width(std::size_t first) {
    float w = 0.0f;
    for (std::size_t c = first; c < first + 8; ++c)
        w += width(channel_text(c), TICK_TEXT) + 20.0f;
    // Eight ticks on a line have seven gaps between them.
    return w + 7.0f * ImGui::GetStyle().ItemSpacing.x;
}

float stepper_width() {
    return act_width(MINUS) + VALUE_WIDTH + act_width("+") + 2.0f * ImGui::GetStyle().ItemSpacing.x;
}

// "−", the value in its fixed box, "+".
std::optional<LayerEdit> stepper(const LayerStepper& row) {
    std::optional<LayerEdit> press;
    // The three rows share the button labels "−" and "+"; the row's label on the id stack tells
    // their ids apart. Both ends are passed because a string_view need not end in a null.
    ImGui::PushID(row.label.data(), row.label.data() + row.label.size());
    if (act(MINUS, SECONDARY_FILL)) press = row.minus;
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Reserves the value's place in the layout, so "+" stays where it is however long the value's
    // text grows.
    ImGui::Dummy(ImVec2(VALUE_WIDTH, 18.0f));
    // The box sits level with the buttons' labels, in the middle of their height.
    const float top = at.y + (BUTTON_HEIGHT - 18.0f) / 2.0f;
    words_in(painter(), {at.x, top, at.x + VALUE_WIDTH, top + 18.0f}, row.value, VALUE, TEXT);
    ImGui::SameLine();
    if (act("+", SECONDARY_FILL)) press = row.plus;
    ImGui::PopID();
    return press;
}

// A hint set in its column, wrapped between words at the column's width: the column ends at the
// pop-up's inner edge, where a line would otherwise be cut.
struct HintBlock {
    ImFont* font;
    ImVec2 size;
};

HintBlock hint_block(std::string_view text, float wrap) {
    ImFont* font = kit::Toolkit::current().font(BODY);
    // Measures with the same font, size and wrap width that the row later draws with, so the
    // height reserved matches the lines drawn.
    return {font, font->CalcTextSizeA(BODY.size, FLT_MAX, wrap, text.data(), text.data() + text.size(), nullptr)};
}

}  // namespace

std::array<LayerStepper, 3> layer_steppers(const korvane_core::stream::layers::LayerSettings& mix) {
    // An edit carries a direction, -1 or +1, not the new value; step size and limits are left to
    // whoever applies it.
    auto step = [](Kind kind, int by) { return LayerEdit{kind, static_cast<std::int8_t>(by)}; };
    // Label and hint are views of string literals and so outlive the returned rows; the value owns
    // its text.
    return {{
        {"Level", fmt::format("{:+.0f} dB", mix.level), step(Kind::Level, -1), step(Kind::Level, 1),
         "Its level in the mix."},
        {"Octave", fmt::format("{:+}", static_cast<int>(mix.octave)), step(Kind::Octave, -1), step(Kind::Octave, 1),
         "Its notes moved up or down by octaves."},
        {"Delay", fmt::format("{} ms", mix.delay), step(Kind::Delay, -1), step(Kind::Delay, 1),
         "It plays everything this much later."},
    }};
}

bool all_channels_ticked(std::uint16_t mask) { return mask == ALL; }

bool channel_ticked(std::uint16_t mask, std::size_t channel) {
    // The range is checked before the shift. Mask 0x0003 ticks channels 0 and 1, while 0xFFFF
    // ticks none of them, because "All" stands for it.
    return channel < 16 && !all_channels_ticked(mask) && ((mask >> channel) & 1u) != 0;
}

std::string slot_layers_title(std::size_t slot, std::string_view name) {
    return fmt::format("Slot {}: {}", slot_name(slot), name);
}

std::optional<LayerEdit> slot_layers(const korvane_core::stream::layers::LayerSettings& mix, bool on) {
    std::optional<LayerEdit> press;
    // The first press in drawing order wins. Later controls are still drawn after a press, so the
    // pop-up keeps its full contents in that frame.
    const auto take = [&](std::optional<LayerEdit> p) {
        if (p && !press) press = p;
    };

    const auto steppers = layer_steppers(mix);
    // These repeat the row labels used below, the steppers' included. A longer label added to a
    // row but not here could run into the control column.
    constexpr std::array<std::string_view, 5> LABELS{"Sounds", "Level", "Octave", "Delay", "MIDI channels"};
    float first = 0.0f;
    for (auto label : LABELS)
        first = std::max(first, width(label, BODY));
    // The widest control sets the second column, so the hints start at one x in every row.
    const float second = std::max({width(on ? "On" : "Off", TICK_TEXT) + 20.0f, stepper_width(),
                                   width("All", TICK_TEXT) + 20.0f, channel_row_width(0), channel_row_width(8)});
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x1 = origin.x;
    const float x2 = x1 + first + COLUMN_GAP;
    const float x3 = x2 + second + COLUMN_GAP;
    // Kept at 1 or more because ImGui takes a wrap width of zero as no wrapping at all.
    const float hint_wrap = std::max(1.0f, origin.x + ImGui::GetContentRegionAvail().x - x3);
    float y = origin.y;

    // One grid row, as tall as its control or its wrapped hint: the label, the control and the
    // hint centred on it.
    const auto row = [&](std::string_view label, float height, std::string_view hint, auto&& control) {
        const HintBlock block = hint.empty() ? HintBlock{nullptr, ImVec2(0.0f, 0.0f)} : hint_block(hint, hint_wrap);
        // A 26-point button beside a hint 40 points tall makes a row of 40: its centre is at y +
        // 20 and the button starts at y + 7.
        const float tall = std::max(height, block.size.y);
        const float cy = y + tall / 2.0f;
        if (!label.empty()) text_left(painter(), x1, cy, label, BODY, TEXT);
        ImGui::SetCursorScreenPos(ImVec2(x2, cy - height / 2.0f));
        control();
        if (block.font)
            painter()->AddText(block.font, BODY.size, ImVec2(x3, cy - block.size.y / 2.0f), paint(DIM), hint.data(),
                               hint.data() + hint.size(), hint_wrap);
        // AddText draws without telling the layout. This item of zero width at the hint's right
        // edge makes the window's content size take in the hint and the row's full height.
        ImGui::SetCursorScreenPos(ImVec2(x3 + block.size.x, y));
        ImGui::Dummy(ImVec2(0.0f, tall));
        y += tall + ROW_GAP;
    };

    row("Sounds", TICK_HEIGHT, "What is on is what you hear; two or more on are layers.", [&] {
        if (tick(on ? "On" : "Off", on)) take(LayerEdit{Kind::On, 0});
    });
    for (const auto& stepping : steppers)
        row(stepping.label, BUTTON_HEIGHT, stepping.hint, [&] { take(stepper(stepping)); });
    row("MIDI channels", TICK_HEIGHT, "Or tick the channels it listens to, pedals too.", [&] {
        if (tick("All", all_channels_ticked(mix.channels))) take(LayerEdit{Kind::AllChannels, 0});
    });
    // The channels fill two rows of eight, 0 to 7 and 8 to 15, under the "All" tick and without
    // label or hint of their own.
    for (std::size_t first_channel : {std::size_t{0}, std::size_t{8}}) {
        row("", TICK_HEIGHT, "", [&] {
            for (std::size_t c = first_channel; c < first_channel + 8; ++c) {
                if (c != first_channel) ImGui::SameLine();
                ImGui::PushID(static_cast<int>(c));
                if (tick(channel_text(c), channel_ticked(mix.channels, c)))
                    take(LayerEdit{Kind::Channel, static_cast<std::int8_t>(c)});
                ImGui::PopID();
            }
        });
    }

    // The last row has already added ROW_GAP; taking it back leaves the space above "Close" to the
    // gap call.
    ImGui::SetCursorScreenPos(ImVec2(x1, y - ROW_GAP));
    gap(6.0f);
    if (act("Close", SECONDARY_FILL)) take(LayerEdit{Kind::Close, 0});
    ImGui::SameLine();
    hint("Every change is heard at once \u00b7 1 to 4: another slot \u00b7 Esc: close");
    return press;
}

}  // namespace korvane::live::gui
