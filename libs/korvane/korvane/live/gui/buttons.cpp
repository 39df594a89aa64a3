/*
 * Draws two strips of the window: the row of action buttons and the three-way settings switch.
 * Both lay their parts out again each frame from measured text widths, note a click in a local
 * optional, and hand the matching action to the App only once the loop has drawn every part. The
 * button row keeps one value between frames, button_row_width, which is measured when it is still
 * zero and then reused.
 */
#include <imgui.h>

#include <algorithm>
#include <array>

#include "korvane/live/gui/button_row.hpp"
#include "korvane/live/gui/screen_parts.hpp"

namespace korvane::live::gui {
namespace {

using namespace screen_parts;
constexpr Font STRONG_13{13.0f, Family::Strong};

struct View {
    std::string_view label, hover;
};
constexpr std::array<View, 3> VIEWS{{
    {"Hidden", "Hidden: the top bar, the slots, the lists and the keyboard, no settings panels (F2 steps through)"},
    {"Mix & touch", "Mix & touch: the bottom row too: reverb and output, your keyboard's velocity curve, EQ and touch "
                    "(F2 steps through)"},
    {"All", "All: every setting, with the strings and body row and the amplifier row (F2 steps through)"},
}};

}  // namespace

void Gui::buttons(Rect row) {
    App& app = *app_;
    const bool host = app.output_mode == HOST_OUTPUT;
    std::uint8_t state = 0;
    std::uint64_t recorded = 0;
    double rate = 48000.0;
    if (app.player) {
        // The two relaxed loads are not one snapshot: state and frame count may come from slightly
        // different moments, which is enough for a label and a fill.
        state = app.player->stats()->recording.load(std::memory_order_relaxed);
        recorded = app.player->stats()->frames_recorded.load(std::memory_order_relaxed);
        rate = app.player->rate();
    }
    // The files button is as wide as its widest label from the first frame on, so the row never
    // shifts when the choice changes.
    if (button_row_width == 0.0f) {
        using korvane_core::loudness::FileLevel;
        // Five levels, each with the ending off and on, give ten labels; the widest plus 22 points
        // makes the member non-zero, so the measuring is not repeated.
        for (const FileLevel level : {FileLevel::Lufs(-14), FileLevel::Lufs(-16), FileLevel::Lufs(-18),
                                      FileLevel::Peak(), FileLevel::EngineLevel()})
            for (bool ring : {false, true})
                button_row_width = std::max(button_row_width, width(files_label(level, ring), WORDS_13) + 22);
    }

    const auto entries = row_entries();
    std::optional<Action> clicked;
    float x = row.x0;
    // i is the entry's place in the full list, not on the screen, so a button keeps its Id when
    // other entries are left out.
    for (const std::size_t i : row_shown(host)) {
        const RowEntry& entry = entries[i];
        std::string label(entry.label);
        Colour fill = BUTTON;
        float w = 0.0f;
        if (i == RECORD_ENTRY) {
            label = recording_label(state, recorded, rate);
            fill = state == 1 ? RED_FILL : state == 2 ? METER_RED : BUTTON;
            // Measured from the state 2 label after an hour (172,800,000 frames at 48000), not
            // from the current label, so the button keeps its width while the count grows.
            w = width(recording_label(2, static_cast<std::uint64_t>(3600.0 * rate), rate), WORDS_13) + 22;
        } else if (i == FILES_ENTRY) {
            label = files_label(app.file_level, app.file_ending);
            w = button_row_width;
        } else {
            w = width(label, WORDS_13) + 26;
        }
        if (button(Id("row", i), {x, row.y0, x + w, row.y1}, label, fill, TEXT)) clicked = Action::of(entry.tag);
        x += w + 6;
    }
    if (clicked) app.run_action(*clicked);
}

void Gui::sliders_switch(Rect r) {
    App& app = *app_;
    ImDrawList* p = painter();
    const float mid = (r.y0 + r.y1) / 2;
    text_left(p, r.x0, mid, "Settings", WORDS_12_5, DIM);
    const float e = r.x0 + width("Settings", WORDS_12_5) + 8;
    std::array<float, 3> natural{};
    float sum = 0.0f;
    for (std::size_t i = 0; i < 3; ++i) sum += natural[i] = width(VIEWS[i].label, STRONG_13) + 18;
    // Space left over is split evenly: 300 points for parts that need 240 give each 20 more. When
    // there is too little room the share stays 0 and the parts keep their natural widths.
    const float share = std::max(0.0f, r.x1 - e - sum) / 3;

    std::optional<std::uint8_t> chosen;
    float x = e;
    for (std::size_t i = 0; i < 3; ++i) {
        // app.sliders counts the views from 1, the loop from 0.
        const auto view = static_cast<std::uint8_t>(i + 1);
        const bool current = app.sliders == view;
        const float w = natural[i] + share - 2;
        const Rect seg{x, r.y0, x + w, r.y1};
        const Sensed s = area(Id("sliders", i), seg);
        if (s.hovered) tooltip(VIEWS[i].hover);
        const Colour fill = current ? Colour{70, 84, 112} : s.hovered ? BUTTON_HOVERED : BUTTON;
        p->AddRectFilled({seg.x0, seg.y0}, {seg.x1, seg.y1}, paint(fill), 4.0f);
        text_centred(p, (seg.x0 + seg.x1) / 2, mid - 1, VIEWS[i].label, current ? STRONG_13 : WORDS_13,
                     current ? TEXT : DIM);
        if (s.clicked && !current) chosen = view;
        x += w + 2;
    }
    if (chosen) app.run_action(Action::with_index(Action::Tag::Sliders, *chosen));
}

}  // namespace korvane::live::gui
