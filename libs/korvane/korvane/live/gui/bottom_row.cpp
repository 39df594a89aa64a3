/*
 * Draws the bottom row of the main screen as four equal panels: reverb and output, the velocity
 * curve, EQ and touch. Three of them are plain knob panels; the curve is edited here.
 * velocity_curve works on a copy of app.touch, which the handles, the sliders, Reset and the All
 * notes box change one after the other, and hands it back once at the end if anything changed.
 * Each control therefore sees what those before it did in the same frame, so moving one changes
 * what the others start from.
 */
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "korvane/live/gui/screen_parts.hpp"
#include "korvane/live/gui/sound_geometry.hpp"
#include "korvane/live/panels.hpp"

namespace korvane::live::gui {
namespace {

using namespace screen_parts;
constexpr Colour BLACK{0, 0, 0};
constexpr std::string_view ALL_NOTES_HINT =
    "All notes: the curve shapes every note, not only this keyboard's: the screen's keys, files as they play and as "
    "Render to audio and Make video write them, and Tessaly's notes. Off: this keyboard's only.";

// Hover test for a plain rectangle that is not an ImGui item. It has to check by itself what items
// get for free: that the controls are not disabled and that no other window lies over this one.
bool hovering(Rect r) {
    return !(ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) && ImGui::IsWindowHovered() &&
           ImGui::IsMouseHoveringRect({r.x0, r.y0}, {r.x1, r.y1});
}

// A text cut at its row; hovering the row shows all of it when it does not fit.
void clipped_line(ImDrawList* p, Rect r, std::string_view text, Font font, Colour colour, bool right) {
    // A right-aligned text that is too wide starts left of the row, so its beginning is cut and
    // its end stays: 130 points in a row of 100 lose the first 30.
    const float w = width(text, font);
    p->PushClipRect({r.x0, r.y0}, {r.x1, r.y1}, true);
    text_left(p, right ? r.x1 - w : r.x0, (r.y0 + r.y1) / 2, text, font, colour);
    p->PopClipRect();
    if (w > r.width() && hovering(r)) tooltip(text);
}

// The velocity curve of the keyboard the App listens to, drawn and edited in place: every change
// of this frame goes to the App once, at the end.
void velocity_curve(Gui& gui, Rect r) {
    App& app = gui.app();
    ImDrawList* p = painter();
    frame(p, r, "Velocity Curve", std::nullopt);
    touch::Touch curve = app.touch;
    bool changed = false;

    // The host's notes come before any chosen MIDI input, so in that mode the input's name is not
    // shown.
    const std::string keyboard =
        app.output_mode == HOST_OUTPUT ? "the host's notes"
        : app.midi_in                  ? app.midi_in->second
                                       : "none chosen";
    clipped_line(p, {r.x0 + 124, r.y0 + 4, r.x1 - 8, r.y0 + 20}, fmt::format("Keyboard: {}", keyboard), WORDS_12, DIM,
                 true);

    const CurveGraph g = curve_graph(r);
    const float s = g.side;
    // A panel too small for the graph leaves no side; the graph and its handles are then skipped
    // while the controls beside it are still drawn.
    if (s > 0) {
        p->AddRectFilled({g.left, g.top}, {g.left + s, g.top + s}, paint(GRAPH), 2.0f);
        p->AddRect({g.left, g.top}, {g.left + s, g.top + s}, paint(EDGE), 2.0f, 0, 1.0f);
        p->AddLine({g.left, g.top + s}, {g.left + s, g.top}, paint(EDGE), 1.0f);

        // Handles first, so the curve drawn below already shows this frame's drag.
        const bool fixed = curve.shape == touch::Shape::Fixed;
        // What the drag pass leaves for the painting pass, which runs after the curve so that the
        // handles lie on top of it.
        struct Handle {
            std::size_t index;
            bool active;
        };
        std::array<Handle, 9> handles{};
        std::size_t count = 0;
        // Nine handles stand an eighth of the side apart, so number 4 is in the middle. A fixed
        // curve has no softest handle and starts at 1.
        for (std::size_t i = fixed ? 1 : 0; i <= 8; ++i) {
            const float hx = g.left + static_cast<float>(i) / 8.0f * s;
            const float hy = g.y_of(curve_out(curve, handle_input(i)));
            const Sensed h = area(Id("touch handle", i), {hx - 8, hy - 8, hx + 8, hy + 8});
            if (h.hovered) {
                if (i == 0)
                    tooltip(fmt::format("Softest: {}. Drag up or down: the softest note your keyboard sends.",
                                        curve.softest));
                else if (i == 8)
                    tooltip(fmt::format("Loudest: {}. Drag up or down: the loudest note your keyboard sends.",
                                        curve.loudest));
                else
                    tooltip("Drag up or down to draw your own curve (Custom).");
            }
            // ImGui reports a far-off position when it has no mouse, which would otherwise be
            // turned into a velocity.
            if (h.held && ImGui::IsMousePosValid()) {
                const touch::Touch before = curve;
                drag_handle(curve, i, velocity_at(g, ImGui::GetIO().MousePos.y));
                // Compared by value, so holding a handle still does not count as a change.
                changed = changed || !(curve == before);
            }
            handles[count++] = {i, h.held || h.hovered};
        }

        std::array<ImVec2, 64> line;
        // The 64 points stand for the odd inputs 1, 3, 5 up to 127: k = 63 gives 1 + 126 = 127 at
        // the right edge.
        for (std::size_t k = 0; k < line.size(); ++k)
            line[k] = {g.left + static_cast<float>(k) / 63.0f * s,
                       g.y_of(curve_out(curve, 1 + 2 * static_cast<int>(k)))};
        p->AddPolyline(line.data(), static_cast<int>(line.size()), paint(AMBER), 0, 2.0f);

        for (std::size_t h = 0; h < count; ++h) {
            const std::size_t i = handles[h].index;
            const bool active = handles[h].active;
            // Worked out again and not kept from the first pass, because a drag may have changed
            // the curve after a handle was measured.
            const ImVec2 c{g.left + static_cast<float>(i) / 8.0f * s, g.y_of(curve_out(curve, handle_input(i)))};
            // The two ends, which set the softest and loudest note, are squares; the seven between
            // them are circles.
            if (i == 0 || i == 8) {
                const float half = active ? 5.625f : 4.5f;
                p->AddRectFilled({c.x - half, c.y - half}, {c.x + half, c.y + half}, paint(active ? WHITE : BLUE),
                                 1.5f);
            } else {
                p->AddCircleFilled(c, active ? 4.5f : 3.0f, paint(active ? WHITE : HANDLE_YELLOW));
            }
        }
    }

    // Read once, so the dot on the graph and the "Last note" line below show the same note.
    const std::uint32_t word = app.player ? app.player->velocity()->last_note() : 0;
    const auto last = last_note(word);
    if (last && s > 0) p->AddCircleFilled({g.x_of(last->input), g.y_of(last->output)}, 5.0f, paint(BLUE));

    const float c = g.left + s + 10;
    const float right = r.x1 - 8;
    text_left(p, c, r.y0 + 36, "Shape", WORDS_12_5, TEXT);
    // The shape's number is used as an index into SHAPES, so the two must keep the same order; the
    // min keeps an out-of-range number on the last entry.
    const std::size_t shape = std::min<std::size_t>(static_cast<std::size_t>(curve.shape), touch::SHAPES.size() - 1);
    // The shape is picked through an action of its own and not changed in the copy here.
    if (chooser("touch shape", {c + 50, r.y0 + 26, right, r.y0 + 46}, touch::SHAPES[shape].label, TEXT))
        app.run_action(Action::of(Action::Tag::ChooseTouch));

    // The amount belongs to the Light and Heavy shapes only.
    const bool shaped = curve.shape == touch::Shape::Light || curve.shape == touch::Shape::Heavy;
    if (auto v = small_slider("touch amount", {c, r.y0 + 48, right, r.y0 + 68}, "Amount", curve.amount, 0, 1,
                              fmt::format("{:.2f}", curve.amount), shaped)) {
        changed = changed || *v != curve.amount;
        curve.amount = *v;
    }
    if (auto v = small_slider("touch softest", {c, r.y0 + 70, right, r.y0 + 90}, "Softest", curve.softest, 1, 127,
                              fmt::format("{}", curve.softest), curve.shape != touch::Shape::Fixed)) {
        // Rounded to a whole velocity and held at or below the loudest, so the two can never
        // cross: with loudest at 90, a slider at 100.4 gives 90.
        const auto soft = static_cast<std::uint8_t>(std::min<double>(std::round(*v), curve.loudest));
        changed = changed || soft != curve.softest;
        curve.softest = soft;
    }
    if (auto v = small_slider("touch loudest", {c, r.y0 + 92, right, r.y0 + 112}, "Loudest", curve.loudest, 1, 127,
                              fmt::format("{}", curve.loudest), true)) {
        // The same rule from the other side: with softest at 40, a slider at 20 gives 40.
        const auto loud = static_cast<std::uint8_t>(std::max<double>(std::round(*v), curve.softest));
        changed = changed || loud != curve.loudest;
        curve.loudest = loud;
    }
    const Rect note{c, r.y0 + 114, right, r.y0 + 134};
    if (last)
        clipped_line(p, note, fmt::format("Last note: {} in, {} out", last->input, last->output), WORDS_12, BLUE,
                     false);
    else
        clipped_line(p, note, "Play a key to test.", WORDS_12, DIM, false);

    // Offered only when there is something to reset. All notes is carried over, since it says
    // which notes the curve applies to and not how it bends.
    if (!is_default(curve) && button("touch reset", {c, r.y0 + 136, c + 64, r.y0 + 156}, "Reset", BUTTON, TEXT)) {
        touch::Touch plain;
        plain.all_notes = curve.all_notes;
        curve = plain;
        changed = true;
    }

    // The max stops the area from turning inside out when the panel is very narrow.
    const Sensed all = area("touch all notes", {c + 72, r.y0 + 136, std::max(c + 72, right), r.y0 + 156});
    if (all.hovered) tooltip(ALL_NOTES_HINT);
    // Flipped before the box is painted, so the tick already shows the new state in this frame.
    if (all.clicked) {
        curve.all_notes = !curve.all_notes;
        changed = true;
        app.status = fmt::format("Velocity curve: {}.", curve.all_notes ? "for all notes" : "for this keyboard only");
    }
    const Colour ink = all.hovered ? WHITE : TEXT;
    const ImVec2 box0{c + 73, r.y0 + 140}, box1{c + 85, r.y0 + 152};
    if (curve.all_notes) {
        p->AddRectFilled(box0, box1, paint(BLUE), 2.0f);
        const ImVec2 tick[] = {{c + 75.5f, r.y0 + 146}, {c + 78, r.y0 + 149}, {c + 82.5f, r.y0 + 143}};
        p->AddPolyline(tick, 3, paint(BLACK), 0, 2.0f);
    } else {
        p->AddRect(box0, box1, paint(ink), 2.0f, 0, 1.0f);
    }
    text_left(p, c + 91, r.y0 + 146, "All notes", WORDS_12_5, ink);

    if (changed) app.set_touch(curve);
}

}  // namespace

void Gui::bottom_row(Rect r, bool note) {
    App& app = *app_;
    ImDrawList* p = painter();
    // Three gaps of 8 points are taken off first: a row of 824 gives panels of 200, starting at 0,
    // 208, 416 and 624.
    const float q = (r.width() - 24) / 4;
    const auto panel = [&](int k) {
        const float x = r.x0 + static_cast<float>(k) * (q + 8);
        return Rect{x, r.y0, x + q, r.y1};
    };
    panel_in_columns(panel(0), "Reverb & output", SPACE_COLOUR, panel_knobs("Reverb & output"), 1);
    const auto on = static_cast<std::size_t>(std::count(app.slot_on.begin(), app.slot_on.end(), true));
    // Shown only when at least two slots are on and the room heard belongs to a slot other than
    // the one being edited, as this panel's knobs are then without effect on what is heard.
    if (on >= 2 && app.room_slot != app.edited_slot)
        text_left(p, r.x0 + 2, r.y0 - 14, fmt::format("Not heard: the layers play in slot {}'s room", slot_name(app.room_slot)),
                  WORDS_12, SPACE_COLOUR);
    for (int k = 1; k <= 3; ++k) {
        const Rect at = panel(k);
        // The note stands above EQ and Touch only.
        if (note && k >= 2) text_left(p, at.x0 + 2, at.y0 - 14, "not set by the lists", WORDS_12, DIM);
        if (k == 1)
            velocity_curve(*this, at);
        else if (k == 2)
            panel_in_columns(at, "EQ", std::nullopt, panel_knobs("EQ"), 1);
        else
            panel_in_columns(at, "Touch", std::nullopt, panel_knobs("Touch"), 1);
    }
}

}  // namespace korvane::live::gui
